#!/usr/bin/env bash
# The programs a package ships carry Debian's hardening (dpkg-buildflags,
# hardening=+all), read from the binaries with readelf, whatever processor
# they are for:
#   full RELRO: a GNU_RELRO segment, and BIND_NOW (every symbol bound at
#     start, so the table can be made read-only);
#   PIE: a position-independent executable (FLAGS_1 PIE);
#   the stack protector: __stack_chk_fail is called;
#   fortified calls: the package calls checking variants (__NAME_chk), and
#     no program calls one of the functions that _FORTIFY_SOURCE=2 always
#     replaces by its variant (the printf family).  Others (memcpy, read,
#     snprintf) are replaced only where the compiler knows the buffer's size
#     and cannot prove the call safe, so their plain calls prove nothing.
#   bash hardening_check.sh DEB
# One line per program; status 1 where any of them lacks one.
set -uo pipefail
fail() { echo "hardening_check.sh: $*" >&2; exit 1; }
[ $# -eq 1 ] || fail "usage: hardening_check.sh DEB"
deb=$1
[ -f "$deb" ] || fail "no package $deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || fail "cannot unpack $deb"

always=$(printf '%s\n' printf fprintf vprintf vfprintf dprintf vdprintf asprintf vasprintf \
    wprintf fwprintf vwprintf vfwprintf syslog vsyslog obstack_printf obstack_vprintf | sort)

failed=0 fortified_anywhere=0
programs=$(find "$root" -type f -perm -u+x | sort)
[ -n "$programs" ] || fail "no programs in $deb"
for program in $programs; do
    name=${program#"$root"}
    problems=()
    headers=$(readelf -hW "$program" 2>&1) || { echo "$name: FAILED: not an ELF file"; failed=1; continue; }
    dynamic=$(readelf -dW "$program")
    imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
    readelf -lW "$program" | grep -q GNU_RELRO || problems+=("no RELRO segment")
    grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$headers" && grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" ||
        problems+=("not PIE")
    grep -qx __stack_chk_fail <<<"$imports" || problems+=("no stack protector (__stack_chk_fail)")
    unchecked=$(comm -12 <(echo "$imports") <(echo "$always") | tr '\n' ' ')
    [ -z "$unchecked" ] || problems+=("unfortified calls: ${unchecked% }")
    fortified=$(grep -E '^__.*_chk$' <<<"$imports" | grep -vx __stack_chk_fail | tr '\n' ' ')
    [ -z "$fortified" ] || fortified_anywhere=1
    if [ ${#problems[@]} -eq 0 ]; then
        echo "$name: full RELRO, BIND_NOW, PIE, stack protector, fortified: ${fortified:-(no call to fortify)}"
    else
        echo "$name: FAILED: $(IFS=';'; echo "${problems[*]}" | sed 's/;/; /g')"
        failed=1
    fi
done
if [ $fortified_anywhere -eq 0 ]; then
    echo "${deb##*/}: FAILED: no program calls a fortified function (built without _FORTIFY_SOURCE?)"
    failed=1
fi
exit $failed
