#!/usr/bin/env bash
# The executables that ship: 32-bit (PE32, i386), korvante a GUI program and
# the other two console programs, importing only DLLs that come with Windows,
# with ASLR and DEP on (DYNAMIC_BASE, NX_COMPAT: the linker's default since
# binutils 2.36, which an option or an older linker takes away).
#   bash pe32_check.sh DIR
set -uo pipefail
dir=$1
# Windows' own DLLs (DirectX's included); anything else would have to ship.
own='^(kernel32|user32|gdi32|comdlg32|ole32|oleaut32|advapi32|shell32|winmm|msvcrt|ddraw|dinput|dsound)\.dll$'
failed=0
for exe in korvante:GUI lumoarray:CUI lumoarray_all:CUI; do
    name=${exe%%:*} subsystem=${exe#*:}
    file=$dir/$name.exe
    problems=()
    if [ ! -f "$file" ]; then
        problems+=("missing")
    else
        info=$(i686-w64-mingw32-objdump -p "$file")
        grep -q 'file format pei-i386' <<<"$info" || problems+=("not i386")
        grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$info" || problems+=("not PE32")
        grep -Eq "^Subsystem[[:space:]].*\(Windows $subsystem\)" <<<"$info" || problems+=("not a Windows $subsystem program")
        for flag in DYNAMIC_BASE NX_COMPAT; do
            sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$info" | grep -qw "$flag" || problems+=("no $flag")
        done
        dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$info" | tr '\n' ' ')
        for dll in $dlls; do
            grep -Eiq "$own" <<<"$dll" || problems+=("imports $dll")
        done
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        echo "$name.exe: PE32 i386, Windows $subsystem, DYNAMIC_BASE, NX_COMPAT, imports: $dlls"
    else
        echo "$name.exe: FAILED: ${problems[*]}"
        failed=1
    fi
done
exit $failed
