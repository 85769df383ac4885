#!/usr/bin/env bash
# The Wine prefix of the Windows checks: virtual desktop, no 3D, no audio;
# one for both builds.  A prefix made by an older recipe is made anew.
#   bash windows/wine_prefix.sh PREFIX
# windows.sh runs it where no emulator is registered (foreign_code.sh bare),
# so that where 32-bit code is only emulated Wine skips its 32-bit half at
# once instead of running it for many minutes (the 32-bit programs run in
# it all the same).  Its Wine server is ended however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1
log=$(dirname "$prefix")/wineboot.log
recipe="wine64 prefix, 32-bit DLLs and classes copied, wine-prefix.reg"
[ "$(cat "$prefix/.lumo-ready" 2>/dev/null)" = "$recipe" ] && exit 0

trap 'WINEPREFIX=$prefix timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Appends a copy of every key under Classes\CLSID as Classes\Wow6432Node\
# CLSID (the Wine server is down: it reads the file when it next starts).
classes_for_32_bit() {  # classes_for_32_bit SYSTEM.REG
    awk -v from='[Software\\\\Classes\\\\CLSID\\\\' \
        -v to='[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\' '
        { print }
        /^\[/ { inside = index($0, from) == 1
                if (inside) copy = copy to substr($0, length(from) + 1) "\n"
                next }
        /^$/ { if (inside) copy = copy "\n"; inside = 0; next }
        inside { copy = copy $0 "\n" }
        END { printf "\n%s", copy }' "$1" >"$1.new" && mv "$1.new" "$1"
}

start=$SECONDS status=0
rm -rf "$prefix" 2>/dev/null || true   # what is left makes wineboot fail below
env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 600 /usr/lib/wine/wine64 wineboot -i >"$log" 2>&1 || status=$?
[ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || status=$?; }
# Where wineboot could not run its 32-bit half, the 32-bit system folder
# is empty and 32-bit programs see no COM classes (DirectInput's among
# them: no keyboard): Wine's own 32-bit DLLs go there, and the 64-bit
# class registrations into the 32-bit view, as that half would put them.
wow=$prefix/drive_c/windows/syswow64
if [ $status -eq 0 ] && [ -d "$wow" ] && [ -z "$(ls -A "$wow")" ]; then
    cp /usr/lib/i386-linux-gnu/wine/i386-windows/* "$wow/" || status=$?
    [ $status -eq 0 ] && { classes_for_32_bit "$prefix/system.reg" || status=$?; }
fi
[ $status -eq 0 ] && { env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all timeout 300 \
    /usr/lib/wine/wine64 regedit /S "$root/windows/wine-prefix.reg" || status=$?; }
[ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || status=$?; }
if [ $status -ne 0 ]; then
    echo "wine_prefix.sh: the Wine prefix $prefix could not be made (status $status after $((SECONDS - start)) s): $(tail -n 1 "$log")" >&2
    exit 1
fi
echo "$recipe" >"$prefix/.lumo-ready"
echo "Wine prefix made in $((SECONDS - start)) s"
