#!/usr/bin/env bash
# rollorder as a user runs it: the ranking, where the read pass stops, and every failure.
rollorder=$(realpath "$1")
io_shim=$(realpath "$2")
part=${3:-all}  # ranking, or changes: the log changed while it is ranked
examples=$(realpath "$(dirname "$0")/../examples")
. "$(dirname "$0")/harness.sh"

line() { # SCORE TIEKEY [NAME [VERSION]]
    log_line "$@"
}

if [ "$part" != changes ]; then
# The ranking cases run both ways: with the log mapped, and read through a buffer as a log that
# cannot be mapped is (where the shim can be preloaded).
ranking_cases() { # WAY ROLLORDER...
    local way=$1
    shift
    local rank=("$@")
    LC_ALL=C sort -s -k2,2nr -k10,10n "$examples/logfile" >sorted
    run "${rank[@]}" "$examples/logfile"
    expect "$way: the example log ranks as a stable numeric sort would" 0 @sorted ""

    cp "$examples/logfile" logfile
    run "${rank[@]}"
    expect "$way: logfile in the current folder by default" 0 @sorted ""
    run "${rank[@]}" logfile more args
    expect "$way: further arguments are ignored" 0 @sorted ""

    { line 100 9 B; line 101 50 A; line 100 7 C; line 100 9 D; line 100 9 B
      line -2147483648 2147483647 E; line 2147483647 -2147483648 F
      line 5 5 'G 100% %s %d %n'; } >ties
    { line 2147483647 -2147483648 F; line 101 50 A; line 100 7 C; line 100 9 B; line 100 9 D
      line 100 9 B; line 5 5 'G 100% %s %d %n'; line -2147483648 2147483647 E; } >ties.ranked
    run "${rank[@]}" ties
    expect "$way: ties, extremes, repeated lines and formatting characters" 0 @ties.ranked ""

    { line 1 1 A; line 3 1 B; echo 'Murkdelve 3.5 starts here'; line 9 1 C; } >stops
    { line 3 1 B; line 1 1 A; } >stops.ranked
    run "${rank[@]}" stops
    expect "$way: a line without the prefix ends the read pass" 0 @stops.ranked ""

    { line 1 1 A; line 3 1 B; line 9 1 C | tr -d '\n'; } >unterminated
    run "${rank[@]}" unterminated
    expect "$way: a last line without its break is left out" 0 @stops.ranked ""

    { line 1 1 A | sed 's/$/\r/'; line 3 1 B | sed 's/$/\r/'; printf '\032'; } >crlf
    run "${rank[@]}" crlf
    expect "$way: CR LF lines and a final 0x1A" 0 @stops.ranked ""

    for n in 999 1000 1001; do
        for ((i = 0; i < n; i++)); do line $((i % 7)) $i; done >lines.$n
        LC_ALL=C sort -s -k2,2nr -k10,10n lines.$n >lines.$n.ranked
        run "${rank[@]}" lines.$n
        expect "$way: $n lines" 0 @lines.$n.ranked ""
    done

    long="$(line 50 1 "$(printf 'L%.0s' {1..600})")"
    { line 10 1 A; printf '%s\n' "$long"; line 90 1 B; } >long
    { line 90 1 B; printf '%s\n' "$long"; line 10 1 A; } >long.ranked
    run "${rank[@]}" long
    expect "$way: a long line is read and written whole" 0 @long.ranked ""

    # Lines as long as the 256 KiB output buffer and longer after shorter text sits in it, and
    # lines of 2^24 bytes and just over, reach a file and a pipe whole and in order.
    for name in sized huge_lines; do
        run "${rank[@]}" $name
        expect "$way: $name, to a file" 0 @$name ""
        "${rank[@]}" $name 2>"$work/.err" | cat >"$work/.out"; rc=${PIPESTATUS[0]}
        expect "$way: $name, to a pipe" 0 @$name ""
    done

    for low in 1000000 100000 65535; do
        run "${rank[@]}" wide.$low
        expect "$way: keys of both extremes, the lowest tiekey $low" 0 @wide.$low.ranked ""
    done
}
# Score and tiekey spread over the whole range of the score: with the 16 bits of the line number,
# 68, 65 and 64 bits, so that only the last fits one word. Small runs of equal keys among them.
for low in 1000000 100000 65535; do
    awk -v low=$low -v line="$score_line_format" -v counts="0 1 1 0 1 0 20261211" -v words="$log_words" 'BEGIN {
        printf line, "3.4.2", "2147483647", counts, 0, 1, "Sam", words, "Top", "x"
        for (i = 0; i < 40000; i++) {
            printf line, "3.4.2", 5, counts, (i + 1) % 2, 1, "Sam", words, "P" i, "x"
            if (i % 1000 == 0) printf line, "3.4.2", 7, counts, 3, 1, "Sam", words, "Q" i, "x"
        }
        printf line, "3.4.2", -5, counts, 2, 1, "Sam", words, "Neg", "x"
        printf line, "3.4.2", "-2147483648", counts, low, 1, "Sam", words, "Low", "x" }' >wide.$low
    LC_ALL=C sort -s -k2,2nr -k10,10n wide.$low >wide.$low.ranked
done
cp wide.1000000 wide
# long_line SCORE BYTES: a line of BYTES bytes with its line feed.
long_line() {
    local start
    start=$(line "$1" 1 X | tr -d '\n')
    printf '%s' "$start"
    head -c $(($2 - ${#start} - 1)) /dev/zero | tr '\0' 'L'
    echo
}
{ line 900 1 A; long_line 800 262144; long_line 700 262145; line 600 1 D; } >sized
{ line 900 1 A; long_line 800 16777216; long_line 700 16777217; long_line 600 16777218; line 500 1 E; } >huge_lines
ranking_cases mapped "$rollorder"
[ -n "${NO_SHIM:-}" ] || ranking_cases "through a buffer" env LD_PRELOAD="$io_shim" FAIL_MAP=1 "$rollorder"

: >empty
run "$rollorder" empty
expect "an empty log" 0 "" ""

run "$rollorder" missing
expect "a missing log" 1 "" "Can't open missing: No such file or directory"
run "$rollorder" -x
expect "a first argument with a hyphen is a file name" 1 "" "Can't open -x: No such file or directory"
mkdir folder
run "$rollorder" folder
expect "a folder" 1 "" "Can't open folder: Is a directory"
# A log that cannot be read twice is copied once into a file with no name, then ranked; junk
# after its score lines is not copied.
# (A writer whose reader never came is ended with the test.)
mkfifo fifo
{ cat ties >fifo & } 2>/dev/null
run "$rollorder" fifo
expect "a FIFO" 0 @ties.ranked ""
{ cat ties; echo 'Murkdelve 3.5 starts here'; head -c 100000 /dev/zero; } >ties.junk
for name in - /dev/stdin; do
    cat ties.junk | "$rollorder" $name >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a pipe as $name" 0 @ties.ranked ""
done
run "$rollorder" <(cat ties)
expect "process substitution" 0 @ties.ranked ""
"$rollorder" - <ties >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input that is a file" 0 @ties.ranked ""
{ line 1 1 A; cat ties; } >ties.after
(read -r _; "$rollorder" -) <ties.after >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input read into goes on from there" 0 @ties.ranked ""
line 1 1 >./-
run "$rollorder" ./-
expect "a file named - as ./-" 0 "$(line 1 1)"$'\n' ""
# A file as standard input is ranked in place: no copy, so no TMPDIR is needed; and an empty
# TMPDIR is no folder.
TMPDIR="$work/none" "$rollorder" - <ties >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input that is a file needs no copy" 0 @ties.ranked ""
cat ties | TMPDIR= "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
expect "an empty TMPDIR is the default" 0 @ties.ranked ""
cat ties | TMPDIR="$work/none" "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
expect "a copy where TMPDIR is missing" 1 "" "Can't copy - into $work/none: No such file or directory"
if [ -z "${NO_SHIM:-}" ]; then
    cat ties | env LD_PRELOAD="$io_shim" FULL_AFTER=100 "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a copy that fills the disk" 1 "" "Can't copy - into /tmp: No space left on device"
    # The cause told is the failed write's, not that of a close that fails after it.
    cat ties | env LD_PRELOAD="$io_shim" FULL_AFTER=100 FAIL_WRITTEN_CLOSE=1 TMPDIR="$work" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a copy that fills the disk, its close failing too" 1 "" "Can't copy - into $work: No space left on device"
fi
mkdir -p shut && chmod 555 shut
cat ties | run_unprivileged env TMPDIR="$work/shut" "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
expect "a copy where TMPDIR may not be written" 1 "" "Can't copy - into $work/shut: Permission denied"

version_line="rollorder (Murkdelve score tools) $(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$examples")/CMakeLists.txt")"$'\n'
run "$rollorder" --version
expect "--version" 0 "$version_line" ""
# The versions as the help names them: "3.3 or 3.4" (commas between more of them).
versions=""
for ((i = 0; i < ${#version_prefixes[@]}; i++)); do
    ((i == 0)) || { ((i == ${#version_prefixes[@]} - 1)) && versions+=" or " || versions+=", "; }
    versions+=${version_prefixes[i]%.}
done
"$rollorder" --help >"$work/.out" 2>"$work/.err"; rc=$?
cases=$((cases + 1))
[ "$rc" = 0 ] && grep -q '^Usage: rollorder \[LOGFILE\]$' .out && grep -qF "of a Murkdelve $versions log file" .out &&
    grep -q -- '--version' .out && [ ! -s .err ] ||
    { failures=$((failures + 1)); echo "FAIL: --help"; }
for option in --help --version; do
    "$rollorder" $option >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
    expect "$option into a full standard output" 1 "" "Can't write standard output: No space left on device"
done
cp ties ./--help
run "$rollorder" ./--help
expect "a file named --help as ./--help" 0 @ties.ranked ""
# Only the first argument asks for help or the version: what follows it is ignored, and one after
# a log is ignored as any other is.
run "$rollorder" --version ties
expect "--version before a log" 0 "$version_line" ""
run "$rollorder" ties --version
expect "--version after a log" 0 @ties.ranked ""
run "$rollorder" ties --help
expect "--help after a log" 0 @ties.ranked ""

run "$rollorder" /proc/self/mem
expect "a read error is no empty log" 1 "" "Can't read /proc/self/mem: Input/output error"
# Files made up by the system tell a size of 0 and cannot be mapped: they are read through a buffer.
if [ -z "${EMULATED:-}" ]; then
    run env -i "$(line 5 1 A)"$'\n'"$(line 7 1 B)"$'\n'"Z=v" "$rollorder" /proc/self/environ
    expect "a file whose size hides its content is ranked" 0 "$(line 7 1 B; line 5 1 A)"$'\n' ""
fi

if [ -z "${NO_SHIM:-}" ]; then
    # A log larger than the address space left cannot be mapped whole: it is read through a buffer.
    # Its 20 MB are well past the limit, which leaves room for a coverage build's larger program
    # and the output's second thread.
    awk -v line="$score_line_format" -v counts="$log_counts" -v last="$log_last_count" -v words="$log_words" 'BEGIN {
        for (i = 0; i < 300000; i++) printf line, "3.4.2", (i * 7919) % 1000, counts, i % 13, last, "Sam", words, "P" i, "x" }' >large
    "$rollorder" large >large.ranked
    run bash -c 'ulimit -v 15000; exec "$@"' - "$rollorder" large
    expect "a log too large to map" 0 @large.ranked ""
    for args in "" "FAIL_MAP=1"; do
        run env LD_PRELOAD="$io_shim" IN_PIECES=1 $args "$rollorder" large
        expect "reads and writes taken in pieces and interrupted $args" 0 @large.ranked ""
    done
    # A line longer than the memory left: no line can be held whole.
    { printf '3.4.2 '; head -c 20000000 /dev/zero | tr '\0' x; echo; } >huge
    run bash -c 'ulimit -v 15000; exec "$@"' - "$rollorder" huge
    expect "a line longer than the memory left" 1 "" "Can't allocate enough memory for huge: Cannot allocate memory"
    # A line whose key needs more of it than memory holds, from a pipe: the cause is told.
    { line 1 1 A; printf '3.4.2 '; head -c 20000000 /dev/zero | tr '\0' ' '; echo 5; } >spaced
    bash -c 'ulimit -v 15000; cat spaced | "$1" -' - "$rollorder" >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a line too long for the memory left, piped" 1 "" "Can't allocate enough memory for -: Cannot allocate memory"
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=300000 "$rollorder" wide
    expect "no memory for the sort of keys" 1 "" "Can't allocate enough memory for wide: Cannot allocate memory"
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=200000 "$rollorder" ties
    expect "no memory for the output buffer: written unbuffered" 0 @ties.ranked ""
fi

"$rollorder" ties >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a full standard output" 1 "" "Can't write standard output: No space left on device"
"$rollorder" ties >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a closed standard output" 1 "" "Can't write standard output: Bad file descriptor"
# A full standard output whose first line is longer than the output buffer (256 KiB).
{ line 9 1 "$(head -c 300000 /dev/zero | tr '\0' W)"; line 5 1 A; } >wide_first
"$rollorder" wide_first >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a full standard output, its first line longer than the buffer" 1 "" "Can't write standard output: No space left on device"
# A standard stream closed at the start is held, so that the log opened next is not taken for it:
# the run ranks as it would with the stream open. A socket as standard input, as a service
# manager hands one, is a log that cannot be read twice: it is copied once.
"$rollorder" ties <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input closed at the start" 0 @ties.ranked ""
"$rollorder" ties 2>&- >"$work/.out"; rc=$?; : >"$work/.err"
expect "the error stream closed at the start" 0 @ties.ranked ""
if command -v python3 >/dev/null; then
    python3 -c 'import socket, subprocess, sys, threading
ours, theirs = socket.socketpair()
def feed():
    with open("ties.junk", "rb") as log:
        ours.sendall(log.read())
    ours.close()
threading.Thread(target=feed).start()
sys.exit(subprocess.run([sys.argv[1], "-"], stdin=theirs, stdout=open(".out", "wb"), stderr=open(".err", "wb")).returncode)' \
        "$rollorder"
    rc=$?
    expect "standard input a socket" 0 @ties.ranked ""
else
    skip "standard input a socket (no python3)"
fi

fi

for ((i = 0; i < 20000; i++)); do line $((i % 97)) $i; done >big
cp big big.saved
if [ "$part" != changes ]; then
(ulimit -f 100; exec "$rollorder" big) >limited 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output past the file-size limit" 1 "" "Can't write standard output: File too large"
fi

if [ -z "${NO_SHIM:-}" ] && [ "$part" != ranking ]; then
    run env LD_PRELOAD="$io_shim" SHRINK_PATH=big SHRINK_ON_FSTAT=4 "$rollorder" big
    expect "a log that shrinks between the two passes" 1 "" "big changed while it was ranked"
    cp big.saved big
    run env LD_PRELOAD="$io_shim" SHRINK_PATH=big SHRINK_AFTER_MAP=1 "$rollorder" big
    expect "a log cut short while it is mapped" 1 "" "big changed while it was ranked"
    cp big.saved big
    run env LD_PRELOAD="$io_shim" SHRINK_PATH=big SHRINK_ON_PREAD=1 FAIL_MAP=1 "$rollorder" big
    expect "a log that shrinks between the passes, read through a buffer" 1 "" "big changed while it was ranked"
    cp big.saved big

    # The log rewritten in place between the passes (the fifth fstat: the log, the error stream,
    # standard output, the log before the read pass, then the one before the output pass), both
    # ways: the same lines in another order,
    # all of one length; rotated (cut and begun again); grown by the game, which is no change.
    for ((i = 0; i < 3000; i++)); do line $((i % 90 + 10)) $((i + 10000)); done >even
    cp even even.saved
    tac even >even.reversed
    { line 5 1 New; line 7 1 Newer; } >even.rotated
    { cat even; line 50 1 Late; } >even.grown
    "$rollorder" even >even.ranked
    # rewritten WAY LOG REWRITE: ranks LOG while the shim puts LOG.REWRITE in its place at the
    # moment WAY names, then puts LOG back from LOG.saved.
    rewritten() {
        run env LD_PRELOAD="$io_shim" REPLACE_PATH="$2" REPLACE_WITH="$2.$3" $1 "$rollorder" "$2"
        cp "$2.saved" "$2"
    }
    # unseen WHAT: the rewrite of even went out unchecked, the run ending well with other lines.
    unseen() {
        cases=$((cases + 1))
        [ "$rc" = 0 ] && ! cmp -s .out even.ranked || { failures=$((failures + 1)); echo "FAIL: $1: exit $rc"; }
    }
    # Both ways, each on a log just written (its change time proves nothing: every line is checked) and
    # on one that has stood quiet (the lines are checked from the first sign of the write on).
    for way in "REPLACE_ON_FSTAT=5" "REPLACE_ON_PREAD=1 FAIL_MAP=1" \
               "CTIME_AGE_MS=60000 REPLACE_ON_FSTAT=5" "CTIME_AGE_MS=60000 REPLACE_ON_PREAD=1 FAIL_MAP=1"; do
        for rewrite in reversed rotated; do
            rewritten "$way" even $rewrite
            expect "a log $rewrite while it is ranked ($way)" 1 "" "even changed while it was ranked"
        done
        rewritten "$way" even grown
        expect "a log that grows while it is ranked ($way)" 0 @even.ranked ""
    done

    # What the check of each line must notice, both ways: the version prefix changed with the
    # score still there, a score that no longer scans, a tiekey changed with the score and the
    # length kept, a line too long for its length to be held that lost its break; and a swap of
    # the first and the last of many lines of one score whose tiekeys differ.
    { line 5 1 A; line 7 1 B; line 6 1 C; } >checked
    cp checked checked.saved
    { line 5 1 A; line 7 1 B 9.9.2; line 6 1 C; } >checked.prefix
    { line 5 1 A; line 7 1 B | sed 's/^3.4.2 7 /3.4.2 x /'; line 6 1 C; } >checked.score
    { line 5 1 A; line 7 2 B; line 6 1 C; } >checked.tiekey
    { line 200 1 Head; for ((i = 0; i < 6000; i++)); do line 200 5 Mid; done; line 200 9 Tail; } >swapped
    cp swapped swapped.saved
    # Lines are checked as each output buffer (256 KiB) goes out, lines of one length here: the
    # last line of the first buffer, and the very last line, each given another tiekey of the same
    # length.
    short() { score_line 3.4.2 "$1" "$2" S A x "0 1 1 0 1 0 1" 1 "H M L"; }
    for ((i = 0; i < 8000; i++)); do short $((17999 - i)) 5; done >batch
    cp batch batch.saved
    in_first=$((262144 / $(short 10000 5 | wc -c)))
    sed "${in_first}s/ 5 1 S / 6 1 S /" batch >batch.batch_edge
    sed '8000s/ 5 1 S / 6 1 S /' batch >batch.batch_end
    head -n $in_first batch >batch.first
    { line 200 9 Tail; for ((i = 0; i < 6000; i++)); do line 200 5 Mid; done; line 200 1 Head; } >swapped.ends
    { line 5 1 A; line 7 1 "$(head -c 70000 /dev/zero | tr '\0' L)"; line 6 1 C; } >long_checked
    cp long_checked long_checked.saved
    { line 5 1 A; line 7 1 "$(head -c 70000 /dev/zero | tr '\0' L)" | tr '\n' L; line 6 1 C; } >long_checked.unbroken
    # Both ways, each on a log just written (its change time proves nothing: every line is checked) and
    # on one that has stood quiet (the lines are checked from the first sign of the write on).
    for way in "REPLACE_ON_FSTAT=5" "REPLACE_ON_PREAD=1 FAIL_MAP=1" \
               "CTIME_AGE_MS=60000 REPLACE_ON_FSTAT=5" "CTIME_AGE_MS=60000 REPLACE_ON_PREAD=1 FAIL_MAP=1"; do
        for rewrite in prefix score tiekey; do
            rewritten "$way" checked $rewrite
            expect "a line whose $rewrite changed while it was ranked ($way)" 1 "" "checked changed while it was ranked"
        done
        rewritten "$way" long_checked unbroken
        expect "a long line that lost its break while it was ranked ($way)" 1 "" "long_checked changed while it was ranked"
        rewritten "$way" batch batch_edge
        expect "the last line of the first output buffer changed ($way)" 1 "" "batch changed while it was ranked"
        rewritten "$way" batch batch_end  # the first buffer, checked, has gone out
        expect "the very last line changed ($way)" 1 @batch.first "batch changed while it was ranked"
        rewritten "$way" swapped ends
        expect "the ends of many lines of one score swapped while they were ranked ($way)" 1 "" \
            "swapped changed while it was ranked"
    done
    # What went out before the change was found has gone out whole as the run ends, however slow
    # the output that the second thread writes.
    rewritten "CTIME_AGE_MS=60000 REPLACE_ON_FSTAT=5 OUTPUT_DELAY_MS=300" batch batch_end
    expect "the very last line changed, into a slow output" 1 @batch.first "batch changed while it was ranked"
    # A log rewritten at each phase of the run, by each kind of write: it ends with the message, and
    # what went out before it is the ranking of the log as the read pass saw it, up to some line;
    # lengthened by a hole, or by lines appended, it is no change and ranks whole. Each way, on a
    # log just written and on one that has stood quiet; the read pass is caught as the key block
    # grows past its first stretch (65,536 keys) or at its third read.
    for ((i = 0; i < 70000; i++)); do short $((i * 7919 % 100000)) $((i % 13)); done >phased
    cp phased phased.saved
    tac phased >phased.reversed
    head -n 30000 phased.reversed >phased.cut  # rotated: cut, and begun again
    sed 's/,x$/,xx/' phased >phased.longer
    { cat phased; short 5 5; } >phased.appended
    "$rollorder" phased >phased.ranked
    for map in "" FAIL_MAP=1; do
        if [ -z "$map" ]; then phases=("read REPLACE_ON_REALLOC=2"); else phases=("read REPLACE_ON_READ=3"); fi
        phases+=("between REPLACE_ON_FSTAT=5" "output REPLACE_ON_WRITE=1")
        [ -z "$map" ] || phases[1]="between REPLACE_ON_PREAD=1"
        for phase in "${phases[@]}"; do
            for age in "" CTIME_AGE_MS=60000; do
                for change in "reversed" "reversed REPLACE_BY=pwrite" "cut" "longer" "hole REPLACE_BY=extend" "appended"; do
                    with=${change%% *}
                    how="${change#$with}"
                    run env LD_PRELOAD="$io_shim" REPLACE_PATH=phased REPLACE_WITH=phased.$with ${phase#* } $age $map $how \
                        "$rollorder" phased
                    cp phased.saved phased
                    why="a log ${change/REPLACE_BY=/by } in the ${phase%% *} pass${age:+, quiet before}${map:+, read through a buffer}"
                    cases=$((cases + 1))
                    if [ "$with" = hole ] || [ "$with" = appended ]; then
                        [ "$rc" = 0 ] && cmp -s .out phased.ranked && [ ! -s .err ]
                    else
                        [ "$rc" = 1 ] && [ "$(cat .err)" = "phased changed while it was ranked" ] &&
                            cmp -s .out <(head -c "$(stat -c %s .out)" phased.ranked)
                    fi || { failures=$((failures + 1)); echo "FAIL: $why: exit $rc, $(head -c 80 .err)"; }
                done
            done
        done
    done
    # A change time that does not move: checked per line all the same on a log just written, on a
    # log whose change time is later than the clock (a clock set back), or on a file system whose
    # type cannot be told (those whose change times another machine sets follow); on a quiet local
    # log the change is not seen, as the man page says of a change the file system does not date.
    for setting in "CTIME_STILL=now CTIME_AGE_MS=100" "CTIME_STILL=1 CTIME_AGE_MS=-60000" \
                   "CTIME_STILL=1 CTIME_AGE_MS=60000 FAIL_CALL=fstatfs FAIL_CALL_AT=1"; do
        rewritten "$setting REPLACE_ON_FSTAT=5" even reversed
        expect "a rewrite that leaves the change time ($setting)" 1 "" "even changed while it was ranked"
    done
    # The margin from both sides: a change time a fraction of a second inside it proves nothing; one
    # a second past it is trusted, and a change that leaves it goes unseen.
    for inside in 100 600; do
        rewritten "CTIME_STILL=now CTIME_AGE_MS=$((change_time_margin * 1000 - inside)) REPLACE_ON_FSTAT=5" even reversed
        expect "a rewrite that leaves a change time $inside ms inside the margin" 1 "" "even changed while it was ranked"
    done
    rewritten "CTIME_STILL=now CTIME_AGE_MS=$((change_time_margin * 1000 + 1000)) REPLACE_ON_FSTAT=5" even reversed
    unseen "a change time just past the margin is trusted"
    # Every file system whose change times another machine sets or a cache may hold, by its type.
    for type in 0x6969:NFS 0x517b:SMB 0xff534d42:CIFS 0xfe534d42:SMB2 0x65735546:FUSE 0x01021997:9p \
                0x00c36400:Ceph 0x5346414f:AFS 0x6b414653:kAFS 0x73757245:Coda 0x564c:NCP 0x7461636f:OCFS2 \
                0x01161970:GFS2 0x0bd00bd0:Lustre 0x20030528:OrangeFS 0x786f4256:a-shared-folder; do
        rewritten "CTIME_STILL=1 CTIME_AGE_MS=60000 FS_TYPE=${type%:*} REPLACE_ON_FSTAT=5" even reversed
        expect "a rewrite that leaves the change time, on ${type#*:}" 1 "" "even changed while it was ranked"
    done
    # A change that leaves the change time is seen by the size all the same: a tiekey rewritten in
    # its length, and a line added at the end. Both ways.
    { sed '1s/ 10000 1002 / 10001 1002 /' even; line 50 1 Late; } >even.retied
    for way in "REPLACE_ON_FSTAT=5" "REPLACE_ON_PREAD=1 FAIL_MAP=1"; do
        rewritten "CTIME_STILL=1 CTIME_AGE_MS=60000 $way" even retied
        expect "a rewrite that leaves the change time but not the size ($way)" 1 "" "even changed while it was ranked"
    done
    rewritten "CTIME_STILL=1 CTIME_AGE_MS=60000 REPLACE_ON_FSTAT=5" even reversed
    unseen "a quiet log's lines go out unchecked while its change time stands"
    # An fstat of the watch that fails as the first buffer goes out (the log's fourth) proves
    # nothing: from there on every line is checked.
    rewritten "CTIME_STILL=1 CTIME_AGE_MS=60000 REPLACE_ON_FSTAT=5 FAIL_CALL=fstat FAIL_CALL_AT=4" even reversed
    expect "a rewrite that leaves the change time, the watch's fstat failing" 1 "" "even changed while it was ranked"

    # A page of the mapping that fails to read in a file as long as ever is a read failure, not a
    # change: the log ends on a page boundary, and tells a page more than it holds.
    for ((i = 0; i < 64; i++)); do printf '%-127s\n' "$(line $i 1 P$i | tr -d '\n')"; done >paged
    run env LD_PRELOAD="$io_shim" LONGER_BY=4096 "$rollorder" paged
    expect "a page of the log that fails to read" 1 "" "Can't read paged: Input/output error"
    # So is one whose size cannot be told once the page failed (the third fstat of the log, after
    # the open's and the watch's). A mapped log whose size cannot be told as the output pass begins
    # is taken as changed: it may have been cut short.
    run env LD_PRELOAD="$io_shim" LONGER_BY=4096 FAIL_CALL=fstat FAIL_CALL_AT=3 "$rollorder" paged
    expect "a page that fails to read, the size then not told" 1 "" "Can't read paged: Input/output error"
    run env LD_PRELOAD="$io_shim" FAIL_CALL=fstat FAIL_CALL_AT=3 "$rollorder" paged
    expect "a mapped log whose size is not told as the output pass begins" 1 "" "paged changed while it was ranked"
    # A read that fails in the output pass through a buffer is told with its cause, for the log
    # and for the copy of a piped one: the read pass takes a small log in one read, the copy one
    # read and the read of its end, then one write; the read after those is the output pass's.
    { line 5 1 A; line 7 2 B; line 6 3 C; } >three
    for way in file pipe; do
        rm -f .mark
        if [ $way = file ]; then
            run env LD_PRELOAD="$io_shim" FAIL_MAP=1 FAIL_IO_AT=2 FAIL_IO_MARK="$work/.mark" "$rollorder" three
            name=three
        else
            cat three | env LD_PRELOAD="$io_shim" FAIL_MAP=1 FAIL_IO_AT=4 FAIL_IO_MARK="$work/.mark" TMPDIR="$work" \
                "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
            name=-
        fi
        expect_file "a read of the output pass through a buffer made to fail ($way)" .mark read
        expect "a read of the output pass through a buffer that fails ($way)" 1 "" "Can't read $name: Input/output error"
    done

    # A SIGBUS that no read of the log raised ends the process by the signal.
    # Raised in the process, or sent by another process (kill), which the system tells apart. Sent
    # from outside, it may find the output's second thread amid a write: what went out before is
    # then the ranking as far as it got.
    "$rollorder" big >big.ranked
    for how in 1 2; do
        run env LD_PRELOAD="$io_shim" RAISE_BUS_ON_WRITE=$how "$rollorder" big
        cases=$((cases + 1))
        [ "$rc" = 135 ] && [ ! -s .err ] && cmp -s .out <(head -c "$(stat -c %s .out)" big.ranked) ||
            { failures=$((failures + 1)); echo "FAIL: a SIGBUS sent to the process (way $how): exit $rc"; }
    done
    # An interrupt raised in the program as its read pass begins (its second fstat of the log), its
    # output a file that the second thread writes, ends it by the signal: starting the thread leaves
    # the program's own signals open.
    run env LD_PRELOAD="$io_shim" SIGNAL_CALL=fstat SIGNAL_CALL_AT=2 SIGNAL_CALL_SIGNAL=15 "$rollorder" big
    expect "an interrupt as the read pass begins, into a file" 143 "" ""

    # A log the game keeps adding to is read up to the size it had at the start, every way.
    cp big.saved big
    "$rollorder" big >big.ranked
    run timeout 60 env LD_PRELOAD="$io_shim" GROW_PATH=big FAIL_MAP=1 "$rollorder" big
    expect "a log that keeps growing, read through a buffer" 0 @big.ranked ""
    # Standard input read into is ranked from where it was left, up to the size it had at the start;
    # the lines the game adds copy the line read before, which would show.
    for map in "" FAIL_MAP=1; do
        { line 1 1 Before; cat big.saved; } >big
        (read -r _; exec timeout 60 env LD_PRELOAD="$io_shim" GROW_PATH=big $map "$rollorder" -) <big \
            >"$work/.out" 2>"$work/.err"; rc=$?
        expect "standard input read into, of a log that keeps growing${map:+, read through a buffer}" 0 @big.ranked ""
    done
    cp big.saved big
fi
[ "$part" != changes ] || { finish; exit; }

if [ -z "${NO_SHIM:-}" ]; then
    # A stop line is judged by its first bytes: a tail of a gigabyte of NUL bytes after the score
    # lines is never read, so a memory limit that the lines fit is enough.
    { line 1 1 A; line 3 1 B; } >holed
    truncate -s +1G holed
    run bash -c 'ulimit -v 60000; exec "$@"' - env LD_PRELOAD="$io_shim" FAIL_MAP=1 "$rollorder" holed
    expect "a tail of NUL bytes, read through a buffer" 0 @stops.ranked ""
    rm -f holed
    # After a power loss the zeros often start inside the last line, whose prefix survives: that
    # line is never ranked, so it is held no further than its key, however far it runs.
    { line 1 1 A; line 3 1 B; printf '3.4.3 99 '; } >holed
    truncate -s +300M holed
    run bash -c 'ulimit -v 100000; exec "$@"' - "$rollorder" holed
    expect "a tail of NUL bytes inside the last line" 0 @stops.ranked ""
    bash -c 'ulimit -v 100000; cat holed | "$1" -' - "$rollorder" >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a tail of NUL bytes inside the last line, piped" 0 @stops.ranked ""
    rm -f holed
    # A long stretch of NUL bytes inside a line of a piped log is left as a hole in its copy, the
    # bytes after it placed by a seek: a seek that fails fails the copy (the first SEEK_CUR of a
    # piped log's run is that one).
    mkdir -p copies
    { line 100 9 B; line 3 3 Z | head -c -1; head -c 1M /dev/zero; echo ' after the zeros'; line 50 1 C; } >zeroed
    "$rollorder" zeroed >zeroed.ranked
    cat zeroed | TMPDIR="$work/copies" "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a line with a stretch of NUL bytes, piped" 0 @zeroed.ranked ""
    cat zeroed | env LD_PRELOAD="$io_shim" FAIL_SEEK=SEEK_CUR FAIL_SEEK_AT=1 TMPDIR="$work/copies" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a failed seek past a stretch of NUL bytes in the copy" 1 "" "Can't copy - into $work/copies: Input/output error"
    rm -f zeroed zeroed.ranked

    # The copy of a piped log never stays behind: a name that cannot be removed fails the copy,
    # and only a system without files with no name is sent to the named way.
    mkdir -p copies
    # (Not supported: EOPNOTSUPP, or EISDIR and EINVAL from systems and file systems that know no
    # O_TMPFILE.)
    for errno in 95 21 22; do
        cat ties | env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=$errno TMPDIR="$work/copies" "$rollorder" - \
            >"$work/.out" 2>"$work/.err"; rc=$?
        expect "a copy made with a name where files with no name are not supported (errno $errno)" 0 @ties.ranked ""
        cases=$((cases + 1)); [ -z "$(ls copies)" ] || { failures=$((failures + 1)); echo "FAIL: a named copy stayed behind"; }
        rm -f copies/*
    done
    cat ties | env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 TMPDIR="$work/missing" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a named copy in a folder that is missing" 1 "" "Can't copy - into $work/missing: No such file or directory"
    # A read of the piped log that fails as it is copied is a failed read of the log.
    rm -f .mark
    cat ties | env LD_PRELOAD="$io_shim" FAIL_IO_AT=1 FAIL_IO_MARK="$work/.mark" TMPDIR="$work/copies" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect_file "the first read of a piped log made to fail" .mark read
    expect "a read of a piped log that fails as it is copied" 1 "" "Can't read -: Input/output error"
    cat ties | env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 FAIL_UNLINK=1 TMPDIR="$work/copies" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a copy whose name cannot be removed" 1 "" "Can't copy - into $work/copies: Operation not permitted"
    cat ties | env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=28 TMPDIR="$work/copies" "$rollorder" - \
        >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a failure to make a file with no name other than its not being supported" 1 "" \
        "Can't copy - into $work/copies: No space left on device"
fi

# The ranking never goes into the log itself, however standard output reaches it.
cp ties ties.saved
"$rollorder" ties 1<>ties 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output opened on the log" 1 "" "Standard output is ties"
expect_same "standard output opened on the log leaves it whole" ties ties.saved
"$rollorder" ties >>ties 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output appending to the log" 1 "" "Standard output is ties"
expect_same "standard output appending to the log leaves it whole" ties ties.saved
# Nor by standard input: the log read into, or named as -, is the log all the same.
(read -r _; "$rollorder" -) <ties 1<>ties 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard input read into, standard output opened on the log" 1 "" "Standard output is -"
expect_same "standard input read into, standard output opened on the log leaves it whole" ties ties.saved
(read -r _; "$rollorder" -) <ties >>ties 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard input read into, standard output appending to the log" 1 "" "Standard output is -"
expect_same "standard input read into, standard output appending leaves it whole" ties ties.saved
# Nothing at all goes into the log, not even the message that says why.
"$rollorder" ties 2>>ties >"$full"; rc=$?
cases=$((cases + 1)); [ "$rc" = 1 ] || { failures=$((failures + 1)); echo "FAIL: the error stream onto the log: exit $rc"; }
expect_same "the error stream onto the log leaves it whole" ties ties.saved
# Standard output into the FIFO the log comes from would never let the log end. The log waits in
# the FIFO, held open by the script: a writer of its own would wait in its open for a reader that
# may have come and gone already.
rm -f loop && mkfifo loop
exec {loop_held}<>loop
cat ties >&$loop_held
timeout 10 "$rollorder" loop 1<>loop {loop_held}>&- 2>"$work/.err"; rc=$?; : >"$work/.out"
exec {loop_held}>&-
expect "standard output into the log's own FIFO" 1 "" "Standard output is loop"
"$rollorder" - <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "a closed standard input named as - is no empty log" 1 "" "Can't open -: Bad file descriptor"
for name in /dev/stdin /dev/fd/0 /proc/self/fd/0; do
    "$rollorder" $name <&- >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a closed standard input named as $name" 1 "" "Can't open $name: Bad file descriptor"
done
# With standard input closed, a name whose links are followed by hand to see whether they reach
# it: a loop of links, a folder that is missing, and - itself a folder, fail as they would anyway.
ln -sfn loop_b loop_a && ln -sfn loop_a loop_b
"$rollorder" loop_a <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "a loop of links, standard input closed" 1 "" "Can't open loop_a: Too many levels of symbolic links"
"$rollorder" missing/log <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "a name in a missing folder, standard input closed" 1 "" "Can't open missing/log: No such file or directory"
rm -f loop_a loop_b
mkdir -p folder
"$rollorder" - <folder >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input a folder" 1 "" "Can't open -: Is a directory"

if [ -z "${NO_SHIM:-}" ]; then
    run env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$rollorder" ties
    expect "a failed close of standard output" 1 @ties.ranked "Can't write standard output: Input/output error"
    # A write that failed is the cause told, not the failed close after it: the write of the last
    # buffer of 256 KiB fails, found as standard output is closed.
    "$rollorder" big >big.ranked
    writes=$(awk '{ n = length($0) + 1; if (used + n > 262144) { writes++; used = 0 } used += n } END { print writes + 1 }' big.ranked)
    run env LD_PRELOAD="$io_shim" FAIL_OUTPUT_AT=$writes FAIL_OUTPUT_ERRNO=28 FAIL_WRITTEN_CLOSE=1 "$rollorder" big
    head -c "$(stat -c %s .out)" big.ranked >big.sent
    expect "a failed write of standard output, then a failed close" 1 @big.sent "Can't write standard output: No space left on device"
    cases=$((cases + 1))
    [ "$writes" -gt 1 ] && [ "$(stat -c %s .out)" -lt "$(stat -c %s big.ranked)" ] ||
        { failures=$((failures + 1)); echo "FAIL: a failed write of standard output, then a failed close: not the last buffer lost"; }
fi
# A user at the limit of processes gets no second thread for the output: it is written as before.
if [ -n "${EMULATED:-}" ]; then
    skip "a run with no second thread to be had (the emulator needs threads of its own)"
else
    run run_unprivileged bash -c 'ulimit -u 0; exec "$@"' - "$rollorder" ties
    expect "no thread to be had for the output" 0 @ties.ranked ""
fi

run_into_closed_pipe "$rollorder" big
expect "a pipe closed early ends the run as for any tool" 141 "" ""
(trap '' PIPE; run_into_closed_pipe "$rollorder" big; exit $rc); rc=$?
expect "a pipe closed early, its signal ignored" 1 "" "Can't write standard output: Broken pipe"

cp ties locked; chmod 000 locked
run run_unprivileged "$rollorder" locked
expect "an unreadable log" 1 "" "Can't open locked: Permission denied"

if [ -z "${NO_SHIM:-}" ]; then
    run env LD_PRELOAD="$io_shim" FAIL_REALLOC_FROM=16000 "$rollorder" empty
    expect "the first growth fails even for an empty log" 1 "" \
        "Can't allocate enough memory for 1000 records!: Cannot allocate memory"
    # The growth to 17,000 entries of 16 bytes, and no earlier one, fails.
    for i in $(seq 17); do cat lines.1000; done >lines.17000
    run env LD_PRELOAD="$io_shim" FAIL_REALLOC_FROM=272000 "$rollorder" lines.17000
    expect "a later growth fails: nothing is written" 1 "" \
        "Can't allocate enough memory for 17000 records!: Cannot allocate memory"
    cat lines.17000 | env LD_PRELOAD="$io_shim" FAIL_REALLOC_FROM=272000 "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a growth fails while a piped log is copied" 1 "" "Can't allocate enough memory for 17000 records!: Cannot allocate memory"
fi

finish
