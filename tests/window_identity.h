// What a desktop reads from a program's window to tie it to the program's
// menu entry and to show it: the window's class (WM_CLASS), the icon it
// offers (the icon pixmap and mask of its WM_HINTS, and _NET_WM_ICON), its
// UTF-8 name and its process.  Read on the harness's connection to the test
// X server, and as a window manager reads them when the window asks to be
// shown.
#ifndef TESTS_WINDOW_IDENTITY_H
#define TESTS_WINDOW_IDENTITY_H

#include "xharness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace xh {

struct WindowClass {
    std::string name;    // res_name, the instance
    std::string klass;   // res_class, what StartupWMClass names
};

inline WindowClass window_class(Window w)
{
    WindowClass result;
    XClassHint hint;
    if (XGetClassHint(display(), w, &hint)) {
        result.name = hint.res_name ? hint.res_name : "";
        result.klass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return result;
}

// The window's icon, pixel by pixel as "#rrggbb" ("" where its mask leaves
// the pixel out); 0x0 when the window offers none.
struct Icon {
    int width = 0, height = 0;
    std::vector<std::string> pixels;   // row by row
    std::string at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

inline Icon window_icon(Window w)
{
    Icon icon;
    XWMHints *hints = XGetWMHints(display(), w);
    if (!hints)
        return icon;
    const Pixmap pixmap = (hints->flags & IconPixmapHint) ? hints->icon_pixmap : None;
    const Pixmap mask = (hints->flags & IconMaskHint) ? hints->icon_mask : None;
    XFree(hints);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (pixmap == None || !XGetGeometry(display(), pixmap, &root, &x, &y, &width, &height, &border, &depth))
        return icon;
    XImage *picture = XGetImage(display(), pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    XImage *shape = mask != None ? XGetImage(display(), mask, 0, 0, width, height, 1, XYPixmap) : nullptr;
    if (picture && depth >= 24) {   // the test server's 24-bit TrueColor: 0xRRGGBB
        icon.width = static_cast<int>(width);
        icon.height = static_cast<int>(height);
        for (int py = 0; py < icon.height; ++py)
            for (int px = 0; px < icon.width; ++px) {
                char hex[8] = "";
                if (!shape || XGetPixel(shape, px, py))
                    std::snprintf(hex, sizeof hex, "#%06lx", XGetPixel(picture, px, py) & 0xffffff);
                icon.pixels.push_back(hex);
            }
    }
    if (picture)
        XDestroyImage(picture);
    if (shape)
        XDestroyImage(shape);
    return icon;
}

// The window's _NET_WM_ICON (its first picture), as window_icon gives the
// pixmap: "#rrggbb", "" where the pixel is clear.
inline Icon net_wm_icon(Display *d, Window w)
{
    Icon icon;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || !data)
        return icon;
    const unsigned long *v = reinterpret_cast<const unsigned long *>(data);   // format 32: longs
    if (format == 32 && count >= 2 && v[0] * v[1] <= count - 2) {
        icon.width = static_cast<int>(v[0]);
        icon.height = static_cast<int>(v[1]);
        for (unsigned long i = 0; i < v[0] * v[1]; ++i) {
            const unsigned long argb = v[2 + i] & 0xffffffff;   // Xlib widens 32-bit items with their sign
            char hex[8] = "";
            if ((argb >> 24) == 0xff)
                std::snprintf(hex, sizeof hex, "#%06lx", argb & 0xffffff);
            else if ((argb >> 24) != 0)
                std::snprintf(hex, sizeof hex, "~%06lx", argb & 0xffffff);   // partly clear: a fault
            icon.pixels.push_back(hex);
        }
    }
    XFree(data);
    return icon;
}

// The process that says the window is its own (_NET_WM_PID), or -1.
inline long net_wm_pid(Display *d, Window w)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data) {
        if (count == 1)
            pid = *reinterpret_cast<long *>(data);
        XFree(data);
    }
    return pid;
}

// What a window manager reads from a window as it asks to be shown.
struct ShownAs {
    Window window = None;   // the window that asked; None if none did in time
    WindowClass klass;
    std::string net_name;   // _NET_WM_NAME, UTF-8 ("<not UTF8_STRING>" if of another type)
    long pid = -1;          // _NET_WM_PID
    std::string machine;    // WM_CLIENT_MACHINE
    Icon icon;              // _NET_WM_ICON
};

// The stand-in window manager of read_as_shown, on its own connection:
// serves the first top-level window that asks to be shown.
inline void serve_until_shown(Display *d, ShownAs *shown, int timeout_ms)
{
    for (int waited = 0; shown->window == None && waited < timeout_ms;) {
        if (!XPending(d)) {
            pollfd fd = {ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 10);
            waited += 10;
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ConfigureRequest) {   // as asked: nothing else manages here
            const XConfigureRequestEvent &r = e.xconfigurerequest;
            XWindowChanges c = {r.x, r.y, r.width, r.height, r.border_width, None, Above};
            XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask) & ~(CWSibling | CWStackMode), &c);
        }
        if (e.type != MapRequest)
            continue;
        const Window w = e.xmaprequest.window;
        shown->window = w;
        XClassHint hint;
        if (XGetClassHint(d, w, &hint)) {
            shown->klass = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success && data) {
            shown->net_name = type == XInternAtom(d, "UTF8_STRING", False)
                                  ? std::string(reinterpret_cast<char *>(data), count)
                                  : "<not UTF8_STRING>";
            XFree(data);
        }
        shown->pid = net_wm_pid(d, w);
        XTextProperty machine;
        if (XGetWMClientMachine(d, w, &machine)) {
            shown->machine = std::string(reinterpret_cast<char *>(machine.value), machine.nitems);
            XFree(machine.value);
        }
        shown->icon = net_wm_icon(d, w);
        XMapWindow(d, w);
        XFlush(d);
    }
}

// Runs `start` (which launches the program, and may wait for its window)
// beside a stand-in window manager on a thread of its own: the first
// top-level window that asks to be shown is read as it asks, then shown,
// and the stand-in goes.
template <typename Start>
ShownAs read_as_shown(Start start, int timeout_ms)
{
    ShownAs shown;
    Display *d = XOpenDisplay(DisplayString(display()));
    if (!d)
        return shown;
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
    XSync(d, False);
    std::thread manager([&] { serve_until_shown(d, &shown, timeout_ms); });
    start();
    manager.join();
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    XCloseDisplay(d);
    return shown;
}

inline std::string host_name()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

// A point of a program's artwork (its icons/PROGRAM.svg, 64x64) and the
// colour the artwork has there ("" for transparent).
struct ArtworkPoint {
    int x, y;
    const char *colour;
};

// The icon's differences from the artwork at these points; "" when it shows
// the artwork's colours at each.
inline std::string icon_differences(const Icon &icon, const std::vector<ArtworkPoint> &points)
{
    if (icon.width != 64 || icon.height != 64)
        return "the icon is " + std::to_string(icon.width) + "x" + std::to_string(icon.height) +
               ", not the artwork's 64x64";
    std::string d;
    for (const ArtworkPoint &p : points)
        if (icon.at(p.x, p.y) != p.colour)
            d += "at " + std::to_string(p.x) + "," + std::to_string(p.y) + ": \"" + icon.at(p.x, p.y) +
                 "\", want \"" + p.colour + "\"\n";
    return d;
}

} // namespace xh

#endif
