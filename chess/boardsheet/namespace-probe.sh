#!/bin/sh
# Tells whether this machine gives the tests a private mount namespace in
# which an overlay can be put over /usr/lib, as the hostile run of boardsheet
# needs: status 0 when it does; otherwise 77 (skipped), or 1 under CI=true,
# where every peer a test needs must be there.
top=$(mktemp -d) || exit 1
if unshare -m /bin/sh -c \
    'mount --make-rprivate / && mount -t overlay overlay -o lowerdir="$1":/usr/lib /usr/lib' sh "$top" \
    2> "$top.err"; then
    rm -rf "$top" "$top.err"
    exit 0
fi
echo "boardsheet: no private mount namespace with an overlay on /usr/lib (needs root and unshare):" >&2
cat "$top.err" >&2
rm -rf "$top" "$top.err"
[ "${CI:-}" = true ] && exit 1
exit 77
