#!/usr/bin/env bash
# Prints the time the package and the zip carry, in seconds since 1970 (the
# SOURCE_DATE_EPOCH convention), so that two builds of one commit give the
# same bytes; says on stderr which time it is and where it came from:
#   SOURCE_DATE_EPOCH from the environment, when a person sets it;
#   else the last commit's time, where this tree is a git clone;
#   else the newest file's time in the tree (an unpacked release keeps the
#   times of its files; build trees are left out).
#   bash packaging/source_date_epoch.sh NAME   (NAME begins the note)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-source_date_epoch.sh}
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || {
        echo "$name: SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a number of seconds since 1970" >&2
        exit 1
    }
    epoch=$SOURCE_DATE_EPOCH from="SOURCE_DATE_EPOCH from the environment"
# Only this tree's own repository: a tree unpacked inside another clone
# must not take that one's commit.
elif [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] &&
     epoch=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
    from="the last commit's time, $(git log -1 --format=%h)"
else
    epoch=$(find . \( -name .git -o \( -path './build*' -type d \) \) -prune -o -type f -printf '%T@\n' |
            sort -n | tail -n 1)
    epoch=${epoch%.*}
    [ -n "$epoch" ] || { echo "$name: no file in $(pwd) to take a time from" >&2; exit 1; }
    from="not a git clone: the newest file's time in the tree (set SOURCE_DATE_EPOCH to choose another)"
fi
echo "$name: time stamps $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC') (SOURCE_DATE_EPOCH=$epoch), $from" >&2
echo "$epoch"
