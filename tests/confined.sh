#!/usr/bin/env bash
# make confined: the whole suite with every tool making the mistake of removing each output it
# names (a build with REMOVE_NAMED_OUTPUTS=ON), in a private mount namespace whose /dev is a copy
# of the machine's. The mistake must take (a scratch output is removed), and must reach nothing the
# suite did not make: the copy of /dev and the source tree come out as they went in.
# Usage: tests/confined.sh BUILD_DIR SOURCE_DIR (as root; unshare comes with util-linux)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
[ "$(id -u)" = 0 ] || { echo "confined: a mount namespace and a copy of /dev need root" >&2; exit 1; }
command -v unshare >/dev/null || { echo "confined: needs unshare (apt-get install util-linux)" >&2; exit 1; }

unshare --mount --propagation private bash -s "$build" "$source" <<'INSIDE'
set -euo pipefail
build=$1 source=$2
copy=$(mktemp -d)
mount -t tmpfs confined-dev "$copy"
cp -a /dev/. "$copy"/
mount --bind "$copy" /dev
# Every name with its kind, mode, owner, size or device numbers, and link target; no times.
listing() { find /dev -printf '%p %y %m %U %G %s %l\n' | sort; git -C "$source" status --porcelain; }
# The mistake must take: a list written to a scratch output is gone after the run.
scratch=$(mktemp -d)
"$build/tests/remove_tallyjoin" "$source/examples/new" "$source/examples/record" "$scratch/out" 2>/dev/null || true
if [ -e "$scratch/out" ]; then
    echo "confined: a named output stayed: the mistake of removing it did not take" >&2
    exit 1
fi
rm -rf "$scratch"
listing >"$build/confined.before"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure >"$build/confined.log" 2>&1 || true
listing >"$build/confined.after"
failed=$(grep -c "^FAIL" "$build/confined.log" || true)
if ! diff "$build/confined.before" "$build/confined.after"; then
    echo "confined: the suite changed what it did not make (above; its log is $build/confined.log)" >&2
    exit 1
fi
echo "confined: the mistake failed $failed cases; /dev and the source tree are as they were"
INSIDE
