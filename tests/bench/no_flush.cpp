// Takes the programs' own flush away, loaded with LD_PRELOAD: XFlush does
// nothing, so drawing reaches the X server only when the library's input
// thread synchronises (it calls XSync, never XFlush).  The hover figures
// compare korvante with and without it in one run.
#include <X11/Xlib.h>

extern "C" int XFlush(Display *)
{
    return 1;
}
