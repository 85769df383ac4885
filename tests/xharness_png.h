// Window pictures as PNG files (libpng), for pictures kept in the repository
// and judged by their pixels, never by the file's bytes.
#ifndef TESTS_XHARNESS_PNG_H
#define TESTS_XHARNESS_PNG_H

#include "xharness.h"

#include <string>

namespace xh {

// Writes the snapshot as a PNG with a palette of its 5-6-5 colours (a
// window of flat colours makes a file of a few KB).  "" when written, else
// why not.
std::string write_png(const Snapshot &shot, const std::string &path);

// What differs between the snapshot and the picture in a PNG file, each
// pixel compared as 5-6-5 colours: "" when every pixel agrees, else the size
// or the number of pixels that differ and the first of them.
std::string png_differences(const Snapshot &shot, const std::string &path);

} // namespace xh

#endif
