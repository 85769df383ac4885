// The Microsoft C runtime's generator (see ms_rand.cpp).  Calls to rand and
// srand in these checks reach it through the linker's --wrap.
#ifndef TESTS_WINDOWS_MS_RAND_H
#define TESTS_WINDOWS_MS_RAND_H

extern "C" void __wrap_srand(unsigned seed);
extern "C" int __wrap_rand(void);

#endif
