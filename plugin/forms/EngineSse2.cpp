// The engine's steps for the x86-64 baseline: SSE2, four lanes.
#define TOVO_ENGINE_FORM sse2
#define TOVO_ENGINE_SSE 1
#define TOVO_ENGINE_AVX2 0
#include "../EngineSteps.h"
