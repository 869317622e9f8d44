// The engine's steps for x86-64 CPUs with AVX2, eight lanes. Built with
// -mavx2 and without FMA, so it rounds as the other forms do. Only an engine
// on a CPU that runs AVX2 calls into this file; nothing in it is shared with
// the rest of the plug-in (tests/form_symbols.sh checks its object file).
#define TOVO_ENGINE_FORM avx2
#define TOVO_ENGINE_SSE 1
#define TOVO_ENGINE_AVX2 1
#include "../EngineSteps.h"
