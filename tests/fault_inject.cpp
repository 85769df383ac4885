// Fault injection for the windowed programs' failure tests, loaded with
// LD_PRELOAD.
// FAULT_INJECT names the one fault to inject; everything else is passed on
// to the real functions:
//   gfx_mode       set_gfx_mode() refuses windowed modes, giving a reason
//   create_bitmap  create_bitmap() returns NULL for a 900x700 bitmap
//   new_array      the board's cell array cannot be allocated
#include <allegro.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool injecting(const char *fault)
{
    const char *chosen = std::getenv("FAULT_INJECT");
    return chosen && std::strcmp(chosen, fault) == 0;
}

template <typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    if (injecting("gfx_mode") && card == GFX_AUTODETECT_WINDOWED) {
        std::strcpy(allegro_error, "Injected fault: no windowed mode");
        return -1;
    }
    static auto next = real<int (*)(int, int, int, int, int)>("set_gfx_mode");
    return next(card, w, h, v_w, v_h);
}

extern "C" BITMAP *create_bitmap(int width, int height)
{
    if (injecting("create_bitmap") && width == 900 && height == 700)
        return nullptr;
    static auto next = real<BITMAP *(*)(int, int)>("create_bitmap");
    return next(width, height);
}

// With the shared C++ runtime (the sanitizer build), new[] comes here.
void *operator new[](std::size_t size)
{
    if (injecting("new_array"))
        throw std::bad_alloc();
    static auto next = real<void *(*)(std::size_t)>("_Znam");
    return next(size);
}

#ifndef FAULTS_UNDER_SANITIZER
// With the C++ runtime linked into the program, its new[] asks malloc for the
// board's 7 x 11 cells of six ints (and the element count new[] keeps before
// an array of objects with a destructor); refuse that request when it comes
// from the program itself, not from a library.  (The sanitizer owns malloc.)
extern "C" void *__libc_malloc(std::size_t size);

extern "C" void *malloc(std::size_t size)
{
    if (size == 7 * 11 * 6 * sizeof(int) + sizeof(std::size_t) && injecting("new_array")) {
        Dl_info caller;
        if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
            !std::strstr(caller.dli_fname, ".so"))
            return nullptr;
    }
    return __libc_malloc(size);
}
#endif
