#!/usr/bin/env bash
# Every relative link in README.md and in docs/*.md points at a file or
# directory that exists, taken from the linking file's own directory.
# Usage: links_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
checked=0
for file in README.md docs/*.md; do
    [ -f "$file" ] || { echo "$file: missing"; status=1; continue; }
    dir=$(dirname "$file")
    # Markdown links and images: ](target) or ](target "title").
    while IFS= read -r target; do
        target=${target%% *}
        target=${target%%#*}
        case $target in
        ''|http://*|https://*|mailto:*) continue ;;
        esac
        checked=$((checked + 1))
        if [ ! -e "$dir/$target" ]; then
            echo "$file: broken link to $target"
            status=1
        fi
    done < <(grep -o '](\([^)]*\))' "$file" | sed 's/^](\(.*\))$/\1/')
done
# A pattern that no longer finds the links would pass on nothing.
if [ "$checked" -eq 0 ]; then
    echo "no relative link found in README.md or docs/"
    status=1
fi
exit $status
