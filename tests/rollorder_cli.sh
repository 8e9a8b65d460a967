#!/usr/bin/env bash
# rollorder as a user runs it: the ranking, where the read pass stops, and every failure.
rollorder=$(realpath "$1")
io_shim=$(realpath "$2")
examples=$(realpath "$(dirname "$0")/../examples")
. "$(dirname "$0")/harness.sh"

line() { # SCORE TIEKEY [NAME [VERSION]]
    printf '%s %s 0 12 14 0 61 0 20261211 %s 1002 Sam Hum Mal Law %s,killed by a jackal\n' \
        "${4:-3.4.2}" "$1" "$2" "${3:-Ann}"
}

LC_ALL=C sort -s -k2,2nr -k10,10n "$examples/logfile" >sorted
run "$rollorder" "$examples/logfile"
expect "the example log ranks as a stable numeric sort would" 0 @sorted ""

cp "$examples/logfile" logfile
run "$rollorder"
expect "logfile in the current folder by default" 0 @sorted ""
run "$rollorder" logfile more args
expect "further arguments are ignored" 0 @sorted ""

{ line 100 9 B; line 101 50 A; line 100 7 C; line 100 9 D; line 100 9 B
  line -2147483648 2147483647 E; line 2147483647 -2147483648 F
  line 5 5 'G 100% %s %d %n'; } >ties
{ line 2147483647 -2147483648 F; line 101 50 A; line 100 7 C; line 100 9 B; line 100 9 D
  line 100 9 B; line 5 5 'G 100% %s %d %n'; line -2147483648 2147483647 E; } >ties.ranked
run "$rollorder" ties
expect "ties, extremes, repeated lines and formatting characters" 0 @ties.ranked ""

{ line 1 1 A; line 3 1 B; echo 'Murkdelve 3.5 starts here'; line 9 1 C; } >stops
{ line 3 1 B; line 1 1 A; } >stops.ranked
run "$rollorder" stops
expect "a line without the prefix ends the read pass" 0 @stops.ranked ""

{ line 1 1 A; line 3 1 B; line 9 1 C | tr -d '\n'; } >unterminated
run "$rollorder" unterminated
expect "a last line without its break is left out" 0 @stops.ranked ""

{ line 1 1 A | sed 's/$/\r/'; line 3 1 B | sed 's/$/\r/'; printf '\032'; } >crlf
run "$rollorder" crlf
expect "CR LF lines and a final 0x1A" 0 @stops.ranked ""

for n in 999 1000 1001; do
    for ((i = 0; i < n; i++)); do line $((i % 7)) $i; done >lines.$n
    LC_ALL=C sort -s -k2,2nr -k10,10n lines.$n >lines.$n.ranked
    run "$rollorder" lines.$n
    expect "$n lines" 0 @lines.$n.ranked ""
done

long="$(line 50 1 "$(printf 'L%.0s' {1..600})")"
{ line 10 1 A; printf '%s\n' "$long"; line 90 1 B; } >long
{ line 90 1 B; printf '%s\n' "$long"; line 10 1 A; } >long.ranked
run "$rollorder" long
expect "a long line is read and written whole" 0 @long.ranked ""

: >empty
run "$rollorder" empty
expect "an empty log" 0 "" ""

run "$rollorder" missing
expect "a missing log" 1 "" "Can't open missing"
run "$rollorder" -x
expect "a first argument with a hyphen is a file name" 1 "" "Can't open -x"
mkdir folder
run "$rollorder" folder
expect "a folder" 1 "" "Can't open folder"
mkfifo fifo
{ line 1 1 >fifo & } 2>/dev/null
run "$rollorder" fifo
expect "a FIFO cannot be read twice" 1 "" "Can't seek in fifo"
wait
line 1 1 | "$rollorder" /dev/stdin >"$work/.out" 2>"$work/.err"; rc=$?
expect "a pipe cannot be read twice" 1 "" "Can't seek in /dev/stdin"

run "$rollorder" /proc/self/mem
expect "a read error is no empty log" 1 "" "Can't read /proc/self/mem"
run "$rollorder" /proc/self/status
expect "a file whose size hides its content is no empty log" 1 "" "Can't read /proc/self/status"

"$rollorder" ties >/dev/full 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a full standard output" 1 "" "Can't write standard output"
"$rollorder" ties >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a closed standard output" 1 "" "Can't write standard output"

for ((i = 0; i < 20000; i++)); do line $((i % 97)) $i; done >big
cp big big.saved
if [ -z "${SANITIZED:-}" ]; then
    run env LD_PRELOAD="$io_shim" SHRINK_PATH=big SHRINK_ON_FSTAT=2 "$rollorder" big
    expect "a log that shrinks between the two passes" 1 "" "big changed while it was ranked"
    cp big.saved big
    run env LD_PRELOAD="$io_shim" SHRINK_PATH=big SHRINK_AFTER_MAP=1 "$rollorder" big
    expect "a log cut short while it is mapped" 1 "" "Can't read big"
    cp big.saved big
fi

run_into_closed_pipe "$rollorder" big
expect "a pipe closed early ends the run as for any tool" 141 "" ""
(trap '' PIPE; run_into_closed_pipe "$rollorder" big; exit $rc); rc=$?
expect "a pipe closed early, its signal ignored" 1 "" "Can't write standard output"

cp ties locked; chmod 000 locked
run run_unprivileged "$rollorder" locked
expect "an unreadable log" 1 "" "Can't open locked"

if [ -z "${SANITIZED:-}" ]; then
    run env LD_PRELOAD="$io_shim" FAIL_REALLOC_FROM=16000 "$rollorder" empty
    expect "the first growth fails even for an empty log" 1 "" \
        "Can't allocate enough memory for 1000 records!"
    # The block grows by 256 KiB at a time: 16,000 entries fit the first, 17,000 need the next.
    for i in $(seq 17); do cat lines.1000; done >lines.17000
    run env LD_PRELOAD="$io_shim" FAIL_REALLOC_FROM=262145 "$rollorder" lines.17000
    expect "a later growth fails: nothing is written" 1 "" \
        "Can't allocate enough memory for 17000 records!"
fi

finish
