// The Microsoft C runtime's rand and srand, the generator the Windows build
// draws from.  The checks link with --wrap=rand --wrap=srand, so the search
// core compiled in here (and anything else calling rand) deals exactly what
// the programs deal on Windows for the same seed.
#include "ms_rand.h"

namespace {
unsigned long state = 1;   // as if srand(1), like the C runtime at start-up
}

extern "C" void __wrap_srand(unsigned seed)
{
    state = seed;
}

extern "C" int __wrap_rand(void)
{
    state = (state * 214013u + 2531011u) & 0xFFFFFFFFu;
    return static_cast<int>((state >> 16) & 0x7FFF);
}
