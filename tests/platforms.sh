#!/usr/bin/env bash
# make platforms: builds the code and runs the whole test suite with gcc, with clang and libc++,
# for 32-bit x86 with 64-bit file offsets, and for big-endian s390x under qemu-user; then checks
# that every build writes the same bench files from the same seeds and ranks and merges them to
# the same bytes as the gcc build, and that the 32-bit build ranks a log over 4 GiB as it does.
set -euo pipefail
source=$(realpath "$(dirname "$0")/..")
out=${PLATFORMS_DIR:-$source/build-platforms}
jobs=${JOBS:-$(nproc)}
mkdir -p "$out"

# need BUILD PACKAGE...: stops at once, naming what to install, when a package is missing.
need() {
    local build=$1 missing=() package
    shift
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "make platforms: the $build build needs: apt-get install ${missing[*]}" >&2
        exit 1
    fi
}
need gcc g++ cmake libgtest-dev
need "clang with libc++" clang libc++-14-dev libc++abi-14-dev googletest
need "32-bit x86" g++-multilib googletest libacl1-dev:i386 libattr1-dev:i386
need s390x clang libstdc++-12-dev-s390x-cross libgcc-12-dev-s390x-cross libc6-dev-s390x-cross \
    binutils-s390x-linux-gnu qemu-user googletest

# build NAME CMAKE_ARGUMENT...: configures, builds and tests; the log shows only on a failure.
build() {
    local name=$1
    shift
    local log=$out/$name.log
    echo "== $name"
    if ! { cmake -S "$source" -B "$out/$name" -DCMAKE_BUILD_TYPE=Release "$@" &&
           cmake --build "$out/$name" -j "$jobs"; } >"$log" 2>&1; then
        tail -30 "$log"
        echo "make platforms: the $name build failed (its log: $log)" >&2
        exit 1
    fi
    if ! ctest --test-dir "$out/$name" -j "$jobs" --output-on-failure >>"$log" 2>&1; then
        grep -E '^FAIL|Failure|\*\*\*Failed' "$log" | head -30
        echo "make platforms: the $name tests failed (its log: $log)" >&2
        exit 1
    fi
    grep -E 'tests passed' "$log"
}
libcxx=-stdlib=libc++
build gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build clang-libc++ -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=$libcxx \
    -DCMAKE_EXE_LINKER_FLAGS=$libcxx -DCMAKE_MODULE_LINKER_FLAGS=$libcxx -DGTEST_SOURCE=/usr/src/googletest
build x86-32 -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
    -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_MODULE_LINKER_FLAGS=-m32 -DGTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_LIBRARY_PATH=/usr/lib/i386-linux-gnu
# Debian has no cross packages of libacl and libattr, and its s390x multiarch ones need the
# s390x C library of the very version the host's has, which the security updates do not build
# for s390x: this build carries no ACL or extended attribute onto a new list.
build s390x -DCMAKE_TOOLCHAIN_FILE="$source/tests/s390x.cmake" -DGTEST_SOURCE=/usr/src/googletest -DFILE_ATTRIBUTES=OFF

# run BUILD PROGRAM ARGUMENT...: one of a build's programs, under the emulator where it needs one.
run() {
    local build=$1 program=$2
    shift 2
    case $build in
    s390x) qemu-s390x -L /usr/s390x-linux-gnu "$out/$build/$program" "$@" ;;
    *) "$out/$build/$program" "$@" ;;
    esac
}
echo "== the same bytes from every build"
files=$out/files
rm -rf "$files" && mkdir -p "$files"
failed=0
for build in gcc clang-libc++ x86-32 s390x; do
    mkdir -p "$files/$build"
    cd "$files/$build"
    run "$build" bench/make_scores history 20000 5 >history
    run "$build" bench/make_scores log 20000 6 >narrow
    run "$build" bench/make_scores record 100 7 >record_a
    run "$build" bench/make_scores record 100 8 >record_b
    run "$build" rollorder/rollorder history >history.ranked
    run "$build" rollorder/rollorder narrow >narrow.ranked
    run "$build" tallyjoin/tallyjoin record_a record_b >merged 2>report
    for file in history narrow record_a record_b history.ranked narrow.ranked merged report; do
        if [ "$build" != gcc ] && ! cmp -s "$file" "$files/gcc/$file"; then
            echo "$build: $file differs from the gcc build's" >&2
            failed=1
        fi
    done
done
[ "$failed" = 0 ] || exit 1
echo "every build: the same bench files, rankings and merge"

# A log over 4 GiB, made for the check and deleted after it.
echo "== a log over 4 GiB, 32-bit against the gcc build"
big=$out/big.log
trap 'rm -f "$big"' EXIT
"$out/gcc/bench/make_scores" history 42000000 21 >"$big"
native=$("$out/gcc/rollorder/rollorder" "$big" | md5sum)
narrow=$("$out/x86-32/rollorder/rollorder" "$big" | md5sum)
rm -f "$big"
if [ "$native" != "$narrow" ]; then
    echo "x86-32: the log over 4 GiB ranks differently from the gcc build" >&2
    exit 1
fi
echo "x86-32: the same ranking of a 4.5 GB log"
