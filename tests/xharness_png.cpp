// Window pictures as PNG files.  See xharness_png.h.
#include "xharness_png.h"

#include <png.h>

#include <map>
#include <sstream>
#include <vector>

namespace xh {
namespace {

// A 5-6-5 colour widened to 8 bits a component, as a viewer should show it;
// rgb() of the result gives the same colour back.
void widen(const Colour &c, unsigned char *out)
{
    // The top bits are repeated in the low ones so that the range ends stay exact: 31 gives 248 |
    // 7 = 255, where the shift alone would stop at 248.
    out[0] = static_cast<unsigned char>(c.r5 << 3 | c.r5 >> 2);
    out[1] = static_cast<unsigned char>(c.g6 << 2 | c.g6 >> 4);
    out[2] = static_cast<unsigned char>(c.b5 << 3 | c.b5 >> 2);
}

} // namespace

std::string write_png(const Snapshot &shot, const std::string &path)
{
    if (!shot.ok())
        return "no picture of the window could be taken";
    // Palette indices and plain RGB are both filled in one pass, since the number of colours,
    // which decides between them, is known only at the end.
    const int w = shot.width(), h = shot.height();
    std::map<int, int> index;   // 5-6-5 colour -> palette entry
    std::vector<unsigned char> palette, indices, rgb_pixels;
    indices.reserve(static_cast<size_t>(w) * h);
    rgb_pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Colour c = shot.at(x, y);
            // Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4, so two different colours
            // never share a key.
            const int key = c.r5 << 11 | c.g6 << 5 | c.b5;
            auto it = index.find(key);
            if (it == index.end()) {
                // Entries are numbered by first appearance, not key order, and the palette grows
                // in step: entry n lies at bytes 3n to 3n + 2.
                it = index.emplace(key, static_cast<int>(index.size())).first;
                palette.resize(palette.size() + 3);
                widen(c, &palette[palette.size() - 3]);
            }
            // Beyond 256 colours this wraps (entry 256 becomes 0), which does no harm because the
            // indices are then not written.
            indices.push_back(static_cast<unsigned char>(it->second & 0xff));
            widen(c, &rgb_pixels[(static_cast<size_t>(y) * w + x) * 3]);
        }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    int written;
    if (index.size() <= 256) {
        image.format = PNG_FORMAT_RGB_COLORMAP;
        image.colormap_entries = static_cast<png_uint_32>(index.size());
        written = png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, palette.data());
    } else {
        image.format = PNG_FORMAT_RGB;
        written = png_image_write_to_file(&image, path.c_str(), 0, rgb_pixels.data(), 0, nullptr);
    }
    if (!written)
        return path + ": " + image.message;
    return "";
}

std::string png_differences(const Snapshot &shot, const std::string &path)
{
    if (!shot.ok())
        return "no picture of the window could be taken";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return path + ": " + image.message;
    // Set between the two read calls, this makes libpng convert a palette file to three bytes a
    // pixel; the buffer size below depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return path + ": " + image.message;

    std::ostringstream d;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // Checked before the loop, so that both pictures are read only inside their bounds.
    if (w != shot.width() || h != shot.height()) {
        d << path << " is " << w << "x" << h << ", the window " << shot.width() << "x" << shot.height();
        return d.str();
    }
    long wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            const Colour want = rgb(p[0], p[1], p[2]), got = shot.at(x, y);
            // The count goes up only on a mismatch, and its old value is 0 just once, so d holds
            // the first position alone.
            if (got != want && wrong++ == 0)
                d << " (first at " << x << "," << y << ": " << got << ", the file has " << want << ")";
        }
    if (wrong == 0)
        return "";
    std::ostringstream r;
    r << wrong << " pixels differ from " << path << d.str();
    return r.str();
}

} // namespace xh
