#!/usr/bin/env bash
# Installs what is missing of packaging/packages.txt's lists (run as root,
# or with sudo available).
#   install_packages.sh NAME... [--then NAME...]
# Each NAME is a list there (run, test-build, ..., windows-test) or one of
# its packages.  The names after --then are installed later, by another
# call that may run beside work reading the package database (build.sh's
# tests): what installing them would upgrade of the packages here is
# upgraded now, so that the later call only adds packages.
# Nothing goes to standard output (`build.sh run` keeps it for the
# program); what it does, and apt's errors, go to standard error.
set -euo pipefail
fail() { echo "install_packages.sh: $*" >&2; exit 1; }
here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
[ $# -gt 0 ] || fail "usage: install_packages.sh NAME... [--then NAME...]"

# The packages the names stand for, each once: now=(...), later=(...).
declare -A wanted=() is_later=()
now=() later=() when=now
for name in "$@"; do
    [ "$name" != --then ] || { when=later; continue; }
    found=0
    while read -r package lists _; do
        case $package in ''|'#'*) continue ;; esac
        [ "$package" = "$name" ] || [[ ,$lists, == *",$name,"* ]] || continue
        found=1
        [ -z "${wanted[$package]:-}" ] || continue
        wanted[$package]=1
        if [ $when = now ]; then now+=("$package"); else later+=("$package"); is_later[$package]=1; fi
    done <"$here/packages.txt"
    [ $found -eq 1 ] || fail "no list or package '$name' in packaging/packages.txt"
done

# What is not installed, asked in one dpkg-query (`build.sh run` pays for
# it when its stamp is stale).  A name without :ARCH is this machine's
# package (or an Architecture: all one).
native=$(dpkg --print-architecture)
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}${Package}:${Architecture} ' "${now[@]}" "${later[@]}" 2>/dev/null || true)"
missing_now=() missing_later=()
for p in "${now[@]}" "${later[@]}"; do
    case $p in
    *:*) [[ $installed == *" ii $p "* ]] ;;
    *) [[ $installed == *" ii $p:$native "* || $installed == *" ii $p:all "* ]] ;;
    esac && continue
    if [ -n "${is_later[$p]:-}" ]; then missing_later+=("$p"); else missing_now+=("$p"); fi
done
[ ${#missing_now[@]} -gt 0 ] || [ ${#missing_later[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=(-o DPkg::Lock::Timeout=600)
for p in "${missing_now[@]}" "${missing_later[@]}"; do
    arch=${p#*:}
    [ "$arch" != "$p" ] && [ "$arch" != "$native" ] || continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
$sudo apt-get "${apt[@]}" update -qq >&2 || fail "apt-get update failed"
upgrades=()
if [ ${#missing_later[@]} -gt 0 ]; then
    # apt's plan for all of them: "Inst NAME [INSTALLED VERSION] (NEW ...)"
    # for an upgrade.
    plan=$(apt-get -s install --no-install-recommends "${missing_now[@]}" "${missing_later[@]}" 2>&1) ||
        fail "apt-get finds no way to install ${missing_now[*]} ${missing_later[*]}: $(grep -E '^E:' <<<"$plan" | tail -n 1)"
    while read -r word p version _; do
        [ "$word" = Inst ] && [[ $version == '['* ]] && upgrades+=("$p")
    done <<<"$plan"
fi
[ ${#missing_now[@]} -gt 0 ] || [ ${#upgrades[@]} -gt 0 ] || exit 0
# An upgraded package stays marked as installed automatically where it was.
auto=()
[ ${#upgrades[@]} -eq 0 ] || mapfile -t auto < <(apt-mark showauto "${upgrades[@]}")
echo "Installing: ${missing_now[*]}${upgrades[*]:+ (upgrading ${upgrades[*]})}" >&2
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${apt[@]}" install -y -qq --no-install-recommends \
    "${missing_now[@]}" "${upgrades[@]}" >/dev/null ||
    fail "apt-get could not install ${missing_now[*]} ${upgrades[*]}"
[ ${#auto[@]} -eq 0 ] || $sudo apt-mark auto "${auto[@]}" >/dev/null
