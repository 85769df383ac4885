#!/bin/sh
# Makes the windows' icons from the menu icons' artwork: each windowed
# program's icons/PROGRAM.svg, rendered at its own 64x64 size, becomes
# icons/PROGRAM_icon.c, XPM data that sets the library's allegro_icon as the
# program loads, as Allegro's tools/x11/xfixicon.sh does.  The build links
# these files into the programs on X11 and needs none of the tools below;
# run this again (from anywhere) after changing a picture, and commit the
# result.  Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for program in korvante lumoarray_all; do
    rsvg-convert -w 64 -h 64 -o "$tmp/$program.png" "$program.svg"
    # XPM knows no partial transparency: a pixel is either opaque or None.
    convert "$tmp/$program.png" "$tmp/${program}_xpm.xpm"
    {
        echo "/* $program's window icon: $program.svg at 64x64.  Made by window_icons.sh"
        echo "   from the picture; do not edit. */"
        echo "#include <allegro.h>"
        echo
        sed -e 's,^static char,static const char,' "$tmp/${program}_xpm.xpm"
        echo
        echo "#if defined ALLEGRO_WITH_XWINDOWS && defined ALLEGRO_USE_CONSTRUCTOR"
        echo "extern void *allegro_icon;"
        echo "CONSTRUCTOR_FUNCTION(static void set_window_icon(void));"
        echo "static void set_window_icon(void)"
        echo "{"
        echo "   allegro_icon = ${program}_xpm;"
        echo "}"
        echo "#endif"
    } > "${program}_icon.c"
done
