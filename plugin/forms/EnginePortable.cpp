// The engine's steps with xsimd's default architecture and no intrinsics of
// our own: the form for every CPU.
#define TOVO_ENGINE_FORM portable
#define TOVO_ENGINE_SSE 0
#define TOVO_ENGINE_AVX2 0
#include "../EngineSteps.h"
