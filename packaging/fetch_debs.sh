#!/usr/bin/env bash
# Fetches Debian packages of this machine's release with apt, through a
# folder of its own: the machine's apt sources, lists, cache, dpkg database
# and architectures stay as they are.  The archive is the one the machine's
# apt already uses for its release (apt-get indextargets): no address is
# written in the project, and where none is configured this fails saying so.
#   fetch_debs.sh [--alone] [--suite SUITE] DIR ARCH PACKAGE...
#   fetch_debs.sh --source DIR PACKAGE...
# The .debs for ARCH land in DIR/debs: the packages and all they depend on,
# or with --alone only those named (PACKAGE/SUITE picks the suite).
# --suite adds SUITE (e.g. bookworm-backports) on the release's archive.
# --source fetches the named source packages' upstream tarballs instead
# (apt-get source --tar-only), into DIR/source: the machine needs no
# deb-src entry.
set -euo pipefail
fail() { echo "fetch_debs.sh: $*" >&2; exit 1; }
alone=0 extra="" source=0
while [ $# -gt 0 ]; do
    case $1 in
    --alone) alone=1; shift ;;
    --suite) extra=$2; shift 2 ;;
    --source) source=1; shift ;;
    *) break ;;
    esac
done
if [ $source -eq 1 ]; then
    [ $# -ge 2 ] || fail "usage: fetch_debs.sh --source DIR PACKAGE..."
    dir=$1 arch=$(dpkg --print-architecture); shift
else
    [ $# -ge 3 ] || fail "usage: fetch_debs.sh [--alone] [--suite SUITE] DIR ARCH PACKAGE..."
    dir=$1 arch=$2; shift 2
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "no release name (VERSION_CODENAME) in /etc/os-release"
# The machine's entries for its release, its updates and security fixes
# (by the suite named in the entry: that holds before any apt-get update).
entries=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' | sort -u)
main_uri=$(awk -v c="$codename" '$2 == c { print $1; exit }' <<<"$entries")
[ -n "$main_uri" ] ||
    fail "apt has no archive configured for $codename (apt-get indextargets lists none): add the release's entry to apt's sources"
[ -z "$extra" ] || entries+=$'\n'"$main_uri $extra"

mkdir -p "$dir/apt/sources" "$dir/apt/lists/partial" "$dir/apt/cache" "$dir/apt/prefs" "$dir/debs/partial"
dir=$(cd "$dir" && pwd)
: >"$dir/apt/status"
types=deb
[ $source -eq 0 ] || types=deb-src
while read -r uri suite; do
    printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' \
        "$types" "$uri" "$suite"
done <<<"$entries" >"$dir/apt/sources/debian.sources"
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dir/apt/sources"
     -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$dir/apt/prefs"
     -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache"
     -o "Dir::Cache::Archives=$dir/debs" -o "Dir::State::status=$dir/apt/status"
     -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o APT::Sandbox::User=root)
log=$dir/apt/log
{
    "${apt[@]}" update &&
    if [ $source -eq 1 ]; then
        mkdir -p "$dir/source" && (cd "$dir/source" && "${apt[@]}" source --tar-only --download-only "$@")
    elif [ $alone -eq 1 ]; then
        (cd "$dir/debs" && "${apt[@]}" download "$@")
    else
        "${apt[@]}" install -y -d --no-install-recommends "$@"
    fi
} >"$log" 2>&1 ||
    fail "apt-get could not fetch $* for $arch from $(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' <<<"$entries"): $(grep -E '^(E|W):' "$log" | tail -n 1)"
