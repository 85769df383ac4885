// What a desktop reads from a program's window to tie it to the program's
// menu entry and to show it: the window's class (WM_CLASS) and the icon it
// offers (the icon pixmap and mask of its WM_HINTS).  Read on the harness's
// connection to the test X server.
#ifndef TESTS_WINDOW_IDENTITY_H
#define TESTS_WINDOW_IDENTITY_H

#include "xharness.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <string>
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
