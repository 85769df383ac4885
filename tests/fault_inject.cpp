// Fault injection for the programs' failure tests, loaded with LD_PRELOAD.
// FAULT_INJECT names the one fault to inject; everything else is passed on
// to the real functions:
//   keyboard       install_keyboard() fails, giving a reason
//   gfx_mode       set_gfx_mode() refuses windowed modes, giving a reason
//   create_bitmap  create_bitmap() returns NULL for a 900x700 bitmap
//   new_array      operator new[] fails (korvante's cell array)
//   new            operator new fails (the path-finder's grids)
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

extern "C" int install_keyboard()
{
    if (injecting("keyboard")) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "Injected fault: no keyboard");
        return -1;
    }
    static auto next = real<int (*)()>("install_keyboard");
    return next();
}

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

void *operator new(std::size_t size)
{
    if (injecting("new"))
        throw std::bad_alloc();
    static auto next = real<void *(*)(std::size_t)>("_Znwm");
    return next(size);
}

void *operator new[](std::size_t size)
{
    if (injecting("new_array"))
        throw std::bad_alloc();
    static auto next = real<void *(*)(std::size_t)>("_Znam");
    return next(size);
}

