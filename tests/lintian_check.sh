#!/bin/sh
# lintian's verdict on the packages, as the tests give it: no error and no
# warning.  The one warning that stays: a first upload to Debian would close
# its ITP bug, and this package is not uploaded there.  lintian leaves a
# cache file of its own in TMPDIR; it gets a folder of its own, removed after.
#   lintian_check.sh DEB...
tmp=$(mktemp -d) || exit 1
TMPDIR=$tmp lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$@"
status=$?
rm -rf "$tmp"
exit $status
