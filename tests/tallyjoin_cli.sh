#!/usr/bin/env bash
# tallyjoin as a user runs it: usage, opening, merging, reporting and every failure's exit code.
tallyjoin=$(realpath "$1")
io_shim=$(realpath "$2")
source_dir=$(realpath "$(dirname "$0")/..")
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/stops.sh"
. "$(dirname "$0")/locks_seen.sh"

entry() { # NAME SCORE [CODE [VERSION]]
    record_line "$@"
}

usage_text="$tallyjoin infile1 [infile2 [outfile]]

Merge Murkdelve 3.3 record files infile1 and infile2
If infile2 is not specified, record is used.
If outfile is not specified, stdout is used.
"

{ entry Ann 900; entry Bob 500; entry Cid 300; } >one
{ entry Dan 700; entry Bob 500; entry Eve 500; entry Fay 100; } >record
{ entry Ann 900; entry Dan 700; entry Eve 500; entry Bob 500; entry Cid 300; entry Fay 100; } >merged
report=$'one: selected 3\nrecord: selected 3, identical passed 1\n'

run "$tallyjoin" one
expect "worked example" 0 @merged "$report"

run "$tallyjoin" one record out
expect "worked example into a named file" 0 "" "$report"
expect_same "worked example into a named file" out merged

sed 's/$/\r/' one >one.crlf && printf '\032' >>one.crlf
sed 's/$/\r/' record >record.crlf
run "$tallyjoin" one.crlf record.crlf
expect "CR LF lines and a final 0x1A read as plain lines" 0 @merged \
    $'one.crlf: selected 3\nrecord.crlf: selected 3, identical passed 1\n'

: >empty
run "$tallyjoin" empty empty
expect "both inputs empty" 0 "" $'empty: selected 0\nempty: selected 0\n'

for args in "" "a b c d" "?" "-?" "/?" "x?" "??" "?x record" "-? one record out"; do
    run "$tallyjoin" $args
    expect "usage for '$args'" 1 "$usage_text" ""
done
[ ! -e out2 ] || echo "FAIL: usage opened a file"
"$tallyjoin" >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "usage into a full standard output" 1 "" $'Can\'t write standard output: No space left on device\n'
"$tallyjoin" '?' >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a help request into a full standard output" 1 "" $'Can\'t write standard output: No space left on device\n'
"$tallyjoin" >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "usage into a closed standard output" 1 "" $'Can\'t write standard output: Bad file descriptor\n'

run env -C "$work" ./"$(realpath --relative-to="$work" "$tallyjoin")" '?'
expect "usage shows the program as it was started" 1 \
    "./$(realpath --relative-to="$work" "$tallyjoin")${usage_text#"$tallyjoin"}" ""

run "$tallyjoin" '' '?x'
expect "an empty first argument before a help request" 2 "" $'Can\'t open input file \'\': No such file or directory\n'
run "$tallyjoin" 'ab?'
expect "a question mark in third place is a file name" 2 "" $'Can\'t open input file ab?: No such file or directory\n'
run "$tallyjoin" ''
expect "an empty first argument, shown as a shell shows it" 2 "" $'Can\'t open input file \'\': No such file or directory\n'
mkdir -p alone folder
run env -C alone "$tallyjoin" ../one
expect "no record in the current folder" 2 "" $'Can\'t open input file record: No such file or directory\n'
run "$tallyjoin" folder record
expect "a folder as input 1" 2 "" $'Can\'t open input file folder: Is a directory\n'
run "$tallyjoin" one folder
expect "a folder as input 2" 2 "" $'Can\'t open input file folder: Is a directory\n'

run "$tallyjoin" /proc/self/mem record
expect "a read error in input 1" 2 "" $'Can\'t read input file /proc/self/mem: Input/output error\n'
run "$tallyjoin" one /proc/self/mem out.read
expect "a read error in input 2" 2 "" $'Can\'t read input file /proc/self/mem: Input/output error\n'
run "$tallyjoin" one /proc/self/mem
expect "a read error in input 2, to standard output: nothing written" 2 "" $'Can\'t read input file /proc/self/mem: Input/output error\n'

printf 'keep\n' >kept
run "$tallyjoin" missing record kept
expect "input 1 missing" 2 "" $'Can\'t open input file missing: No such file or directory\n'
expect_file "input 1 missing leaves the output alone" kept $'keep\n'
run "$tallyjoin" one missing kept
expect "input 2 missing" 2 "" $'Can\'t open input file missing: No such file or directory\n'
expect_file "input 2 missing leaves the output alone" kept $'keep\n'
run "$tallyjoin" one record no/such/folder
expect "an output that cannot be created" 4 "" $'Can\'t open output file no/such/folder: No such file or directory\n'
run "$tallyjoin" one record ''
expect "an empty output name" 4 "" $'Can\'t open output file \'\': No such file or directory\n'
run "$tallyjoin" one record no_such_folder/
expect "an output named as a missing folder" 4 "" $'Can\'t open output file no_such_folder/: No such file or directory\n'

if device full 1 7; then
    run "$tallyjoin" one record full
    expect "a full output device" 4 "" $'Can\'t write output file full: No space left on device\n'
fi
"$tallyjoin" one >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a full standard output" 4 "" $'Can\'t write standard output: No space left on device\n'
"$tallyjoin" one >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "a closed standard output" 4 "" $'Can\'t write standard output: Bad file descriptor\n'
# A standard stream closed at the start is held, so that a file opened next is not taken for it
# (an input for the error stream would be refused): the run merges as it would with it open.
"$tallyjoin" one record closed.out <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "standard input closed at the start" 0 "" "$report"
expect_same "standard input closed at the start" closed.out merged
rm -f closed.out
"$tallyjoin" one record closed.out 2>&- >"$work/.out"; rc=$?; : >"$work/.err"
expect "the error stream closed at the start" 0 "" ""
expect_same "the error stream closed at the start" closed.out merged

{ for i in $(seq 1000 -1 1); do entry "P$i" "$i"; done; } >many
run_into_closed_pipe "$tallyjoin" many record
expect "a pipe closed early ends the run as for any tool" 141 "" ""
(trap '' PIPE; run_into_closed_pipe "$tallyjoin" many record; exit $rc); rc=$?
expect "a pipe closed early, its signal ignored" 4 "" $'Can\'t write standard output: Broken pipe\n'

cp one locked; chmod 000 locked
run run_unprivileged "$tallyjoin" locked record
expect "an unreadable input 1" 2 "" $'Can\'t open input file locked: Permission denied\n'
run run_unprivileged "$tallyjoin" one locked
expect "an unreadable input 2" 2 "" $'Can\'t open input file locked: Permission denied\n'
chmod 755 folder; : >readonly; chmod 444 readonly
run run_unprivileged "$tallyjoin" one record readonly
expect "an output that may not be written" 4 "" $'Can\'t open output file readonly: Permission denied\n'

# A score past the 32-bit range counts as the largest, not as whatever it wraps to.
entry Big 99999999999 >big
entry Near 2147483646 >near
run "$tallyjoin" big near
expect "scores outside the 32-bit range clamp" 0 "$(entry Big 99999999999; entry Near 2147483646)"$'\n' \
    $'big: selected 1\nnear: selected 1\n'

# Lines whose scan stops before the code must not use up the quota table's free rows.
{ for ((i = 0; i < quota; i++)); do score_line 3.3.0 $((100 - 10 * i)) 8 | cut -d' ' -f1-11; done; entry Ann 70; } >codeless
run "$tallyjoin" codeless empty
expect "lines without a code leave new pairings their rows" 0 @codeless "codeless: selected $((quota + 1))"$'\nempty: selected 0\n'

if [ -z "${NO_SHIM:-}" ]; then
    { for i in $(seq 1 $((list_length + 50))); do entry "P$i" $((2000 - i)); done; } >pieces.in
    "$tallyjoin" pieces.in record >pieces.want 2>pieces.report
    pieces_report=$(cat pieces.report; echo .) && pieces_report=${pieces_report%.}
    run env LD_PRELOAD="$io_shim" IN_PIECES=1 "$tallyjoin" pieces.in record
    expect "reads and writes taken in pieces and interrupted" 0 @pieces.want "$pieces_report"
    run env LD_PRELOAD="$io_shim" IN_PIECES=1 "$tallyjoin" pieces.in record pieces.out
    expect "the same into a named file" 0 "" "$pieces_report"
    expect_same "the same into a named file" pieces.out pieces.want
    # A close that fails may have lost what the system had yet to store.
    run env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$tallyjoin" one record out
    expect "a failed close of the output" 4 "" $'Can\'t write output file out: Input/output error\n'
    run env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$tallyjoin" one record
    expect "a failed close of standard output" 4 @merged $'Can\'t write standard output: Input/output error\n'

    # A write that takes no byte is a failure, not a call to make again for ever: to standard
    # output, and to a named output by each way (renamed, in place beside a second link, new).
    printf 'keep\n' >zero_kept && ln -f zero_kept zero_kept.link
    printf 'keep\n' >zero_renamed
    for output in - zero_renamed zero_kept fresh; do
        run timeout -k 5 10 env LD_PRELOAD="$io_shim" WRITES_RETURN_ZERO=1 "$tallyjoin" one record $output
        if [ $output = - ]; then
            expect "a write that takes no byte, to standard output" 4 "" $'Can\'t write standard output: Input/output error\n'
            continue
        fi
        expect "a write that takes no byte, to $output" 4 "" "Can't write output file $output: Input/output error"$'\n'
        if [ $output = fresh ]; then
            cases=$((cases + 1))
            [ ! -e fresh ] || { failures=$((failures + 1)); echo "FAIL: a write that takes no byte left a new output"; }
        else
            expect_file "a write that takes no byte leaves the old list: $output" $output $'keep\n'
        fi
    done
    # A line longer than the memory left cannot be read: what was merged before it stays.
    { entry Ann 900; entry Bob 800; printf '3.3.0 '; head -c 20000000 /dev/zero | tr '\0' x; echo; } >huge
    run bash -c 'ulimit -v 15000; exec "$@"' - "$tallyjoin" huge empty
    expect "a line longer than the memory left" 2 "$(entry Ann 900; entry Bob 800)"$'\n' \
        $'Can\'t read input file huge: Cannot allocate memory\n'
    # Read into the buffer, but then too long to be held as the pending line.
    { entry Ann 900; printf '3.3.0 '; head -c 30000000 /dev/zero | tr '\0' x; echo; } >huge30
    run bash -c 'ulimit -v 60000; exec "$@"' - "$tallyjoin" huge30 empty
    expect "a line too long to be held" 2 "$(entry Ann 900)"$'\n' $'Can\'t read input file huge30: Cannot allocate memory\n'
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=65536 "$tallyjoin" one record
    expect "no memory for the buffers" 2 "" $'Can\'t read input file one: Cannot allocate memory\n'
    # No memory to hold the list for a named output: the old list stays.
    { for i in $(seq 1 $list_length); do entry "W$i$(printf 'w%.0s' $(seq $((500000 / list_length))))" $((5000 - i)); done; } >wide
    printf 'keep\n' >kept
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=300000 "$tallyjoin" wide empty kept
    expect "no memory to hold the list" 2 "" $'Can\'t allocate enough memory: Cannot allocate memory\n'
    expect_file "no memory to hold the list leaves the output" kept $'keep\n'
    long_path=$(printf './%.0s' {1..600})one
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=1000 "$tallyjoin" "$long_path" record
    expect "no memory even for a file's name" 2 "" "Can't read input file $long_path: Cannot allocate memory"$'\n'
fi

# A last line without its break is never held, whatever its size: a NUL tail of a gigabyte (a
# hole, so that it costs no disk) after the lines, or inside the last line, merges under a memory
# limit far below it, as either input, from the file and from standard input standing after its
# first line.
{ entry Ann 900; entry Bob 800; } >nul_tail && cp nul_tail nul_in_line
truncate -s +1G nul_tail
printf '3.3.0 700 ' >>nul_in_line && truncate -s +1G nul_in_line
# (The limit is left out where the shim is left out: a sanitizer or an emulator takes it for its own.)
limit=50000
[ -z "${NO_SHIM:-}" ] || limit=unlimited
limited() { bash -c 'ulimit -v "$1"; shift; exec timeout -k 5 60 "$@"' - "$limit" "$@"; }
for tail in nul_tail nul_in_line; do
    run limited "$tallyjoin" "$tail" empty
    expect "a gigabyte without a break: $tail" 0 "$(entry Ann 900; entry Bob 800)"$'\n' "$tail: selected 2"$'\nempty: selected 0\n'
    run limited "$tallyjoin" empty "$tail"
    expect "a gigabyte without a break as input 2: $tail" 0 "$(entry Ann 900; entry Bob 800)"$'\n' \
        $'empty: selected 0\n'"$tail: selected 2"$'\n'
    (IFS= read -r _; limited "$tallyjoin" - empty) <"$tail" >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a gigabyte without a break, from standard input after its first line: $tail" 0 \
        "$(entry Bob 800)"$'\n' $'-: selected 1\nempty: selected 0\n'
done
# Standard input standing inside the tail, at the end of the file or past it: nothing to merge.
size=$(stat -c %s nul_tail)
for offset in $((size / 2)) "$size" $((size + 4096)); do
    (dd bs=1 skip="$offset" count=0 status=none && limited "$tallyjoin" - empty) <nul_tail >"$work/.out" 2>"$work/.err"; rc=$?
    expect "standard input standing at byte $offset of $size, in a tail without a break" 0 "" \
        $'-: selected 0\nempty: selected 0\n'
done
rm -f nul_tail nul_in_line

# The tail after the last break is read only when the merge comes to it, and then past its
# holes: after 200 lines, 16 GiB of a hole (as truncate makes it) or 64 MiB of data cost no
# reading where the merge stops early (its list is full), and the hole none where the merge reads
# every line (the quota refuses most); the data is then searched in bounded memory. The shim
# fails every read past the first mebibyte of an input; each run must give what the lines alone
# give.
{ for i in $(seq 1 200); do entry "P$i" $((5000 - i)); done; } >stops_early
{ for i in $(seq 1 200); do entry Same $((5000 - i)); done; } >reads_all
read_limit=()
[ -n "${NO_SHIM:-}" ] || read_limit=(env LD_PRELOAD="$io_shim" READ_LIMIT=1048576)
for input in stops_early reads_all; do
    for tail in hole data; do
        for order in "$input empty" "empty $input"; do
            cp "$input" "$input.lines"
            run "$tallyjoin" $order
            cp "$work/.out" want_out && want_rc=$rc
            want_err=$(cat "$work/.err"; echo .); want_err=${want_err%.}
            if [ "$tail" = hole ]; then
                truncate -s +16G "$input"
            else
                head -c 64M /dev/zero >>"$input"
            fi
            limits=(limited)
            [ "$tail.$input" = data.reads_all ] || limits+=("${read_limit[@]}")
            run "${limits[@]}" "$tallyjoin" $order
            expect "a tail of $tail after $input, as '$order'" "$want_rc" @want_out "$want_err"
            mv "$input.lines" "$input"
        done
    done
done
# A search for the last break that fails is a failed read of that input (the quota lets its first
# lines through first).
if [ -z "${NO_SHIM:-}" ]; then
    cp reads_all searched && head -c 2M /dev/zero >>searched
    run "${read_limit[@]}" "$tallyjoin" searched empty
    expect "a failed search for the last break" 2 "$(head -n "$quota" reads_all)"$'\n' \
        $'Can\'t read input file searched: Input/output error\n'
    # The search goes on through interrupted and partial reads.
    run "$tallyjoin" searched empty
    cp "$work/.out" want_out && want_err=$(cat "$work/.err"; echo .) && want_err=${want_err%.}
    run env LD_PRELOAD="$io_shim" IN_PIECES=1 "$tallyjoin" searched empty
    expect "a search for the last break, in pieces" 0 @want_out "$want_err"
    # A file cut short as its last break is looked for is searched in what is left of it: the
    # line the search finds ended there is merged. (Its first positioned read is the search's.)
    long_text=$(printf 'x%.0s' {1..70000})
    { entry Ann 900; entry Bob 800; } >cut_short
    entry Cid 700 Val 3.3.0 "$long_text" >cut_short.after
    cat cut_short cut_short.after >cut_short.whole
    head -c -1 cut_short.whole >cut_short && head -c 60000 /dev/zero | tr '\0' x >>cut_short
    run env LD_PRELOAD="$io_shim" REPLACE_PATH=cut_short REPLACE_WITH=cut_short.whole REPLACE_ON_PREAD=1 \
        "$tallyjoin" cut_short empty
    expect "a file cut short as its last break is looked for" 0 @cut_short.whole \
        $'cut_short: selected 3\nempty: selected 0\n'
    # The seeks of the search (the first SEEK_CUR tells where the reading starts, the second where
    # the search does): a file system that cannot tell its data from its holes is searched whole,
    # so the long last line is still found ended; a file whose place cannot be told at the start
    # is read as it comes; one whose place cannot be told or put back for the search is a failed read;
    # a tail that the file system says holds no data (a hole to the end) holds no line feed either.
    while read -r whence at errno want_rc why; do
        run env LD_PRELOAD="$io_shim" FAIL_SEEK=$whence FAIL_SEEK_AT=$at FAIL_SEEK_ERRNO=$errno \
            "$tallyjoin" cut_short.whole empty
        case $want_rc in
        0) expect "$why" 0 @cut_short.whole $'cut_short.whole: selected 3\nempty: selected 0\n' ;;
        unended) expect "$why" 0 "$(head -n 2 cut_short.whole)"$'\n' $'cut_short.whole: selected 2\nempty: selected 0\n' ;;
        *) expect "$why" 2 "$(head -n 2 cut_short.whole)"$'\n' \
            "Can't read input file cut_short.whole: $(perl -e '$! = shift; print "$!"' "$errno")"$'\n' ;;
        esac
    done <<'EOF'
SEEK_DATA 1 22 0 no SEEK_DATA on the file system
SEEK_HOLE 1 22 0 no SEEK_HOLE on the file system
SEEK_CUR 1 5 0 the place of the reading cannot be told at the start
SEEK_CUR 2 5 2 the start of the search cannot be told
SEEK_SET 1 5 2 the descriptor cannot be put back after the search
SEEK_DATA 1 6 unended no data past the start, as the file system tells (ENXIO): the last line is found unended
EOF
    # A last line strewn with more stretches of data between its holes than the search can list
    # in the memory left (4,200 of them, a list of 128 KiB where only 64 KiB can be had): a failed read.
    { entry Ann 900; entry Bob 800; printf '3.3.0 '; } >strewn
    perl -e 'open(my $f, "+<", $ARGV[0]) or die; for my $i (1..4200) { seek($f, $ARGV[1] + $i * 8192, 0); print $f "x" }' \
        strewn "$(stat -c %s strewn)"
    run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=65537 "$tallyjoin" strewn empty
    expect "no memory to list the stretches of data the search must read" 2 "$(entry Ann 900; entry Bob 800)"$'\n' \
        $'Can\'t read input file strewn: Cannot allocate memory\n'
    # Where the file system cannot tell where the first stretch of data ends (no SEEK_HOLE), the
    # tail is searched whole, as one stretch: no list to run out of memory for.
    run env LD_PRELOAD="$io_shim" FAIL_SEEK=SEEK_HOLE FAIL_SEEK_AT=1 FAIL_SEEK_ERRNO=22 FAIL_MALLOC_FROM=65537 \
        "$tallyjoin" strewn empty
    expect "no SEEK_HOLE on the file system, a tail strewn with stretches of data" 0 "$(entry Ann 900; entry Bob 800)"$'\n' \
        $'strewn: selected 2\nempty: selected 0\n'
    rm -f strewn
fi

# An output that is no regular file overwrites nothing, even when an input names it too.
"$tallyjoin" one /dev/null >/dev/null 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output and input 2 both /dev/null" 0 "" $'one: selected 3\n/dev/null: selected 0\n'
if device null 1 3; then
    run "$tallyjoin" one null null
    expect "input 2 and the output both a null device" 0 "" $'one: selected 3\nnull: selected 0\n'
fi

# The named output is emptied only once the new list is whole: a failed read or an interrupted
# run leaves the old list; an old list longer than the new one holds only the new one after.
{ for i in $(seq 1 300); do entry "Old$i" $((5000 - i)); done; } >old.list
cp old.list old
run "$tallyjoin" one /proc/self/mem old
expect "a read error in input 2 leaves the old list" 2 "" $'Can\'t read input file /proc/self/mem: Input/output error\n'
expect_same "a read error in input 2 leaves the old list" old old.list
# Ended by a signal in the merge: stopped at its second read, the output already open.
if [ -z "${NO_SHIM:-}" ]; then
    launch merging 2 env LD_PRELOAD="$io_shim" STOP_CALL=read "$tallyjoin" one record old
    await merging && kill -TERM "${pid_of[merging]}"
    await_end merging
    expect_same "an interrupted merge leaves the old list" old old.list
else
    skip "the merges ended by a signal (the I/O shim stops them)"
fi
run "$tallyjoin" one record old
expect "a list longer than the new one" 0 "" "$report"
expect_same "a list longer than the new one holds only the new one" old merged

# told PID FILE: until run PID has told something in FILE, its error stream: true; false if it
# ends first.
told() {
    until [ -s "$2" ]; do
        kill -0 "$1" 2>/dev/null || { [ -s "$2" ]; return; }
        sleep 0.01
    done
}
# An input that another program holds locked whole is waited for: once the wait has lasted about
# a second it is told, once, and the merge goes on when the lock goes; Ctrl-C ends the wait (the
# shell sets it aside for a job it starts in the background: the waiting run gets it back).
cp one held
exec {held_lock}<held
flock -x "$held_lock"
"$tallyjoin" held record 2>held.err >held.out {held_lock}<&- &
waiting=$!
env --default-signal=INT "$tallyjoin" one held 2>interrupted.err >/dev/null {held_lock}<&- &
interrupted=$!
# Where the error stream is an input, the wait goes untold: the message would land in it.
cp one held_copy && cp held held.before
timeout -k 5 60 "$tallyjoin" one held 2>>held >/dev/null {held_lock}<&- &
onto_waited=$!
timeout -k 5 60 "$tallyjoin" held held_copy 2>>held_copy >/dev/null {held_lock}<&- &
onto_other=$!
# A run that waits in the lock itself has told its wait, and can tell nothing more until the lock
# goes: a second message would have to come before that.
told_twice() { [ "$(grep -c '^Waiting' held.err)" -gt 1 ]; }
told $waiting held.err && lock_seen awaited $waiting held told_twice
told $interrupted interrupted.err && kill -INT $interrupted
flock -u "$held_lock"
exec {held_lock}<&-
wait $waiting; rc=$?
cp held.out "$work/.out" && cp held.err "$work/.err"
expect "an input locked by another program" 0 @merged "Waiting for another program's lock on input file held
held: selected 3
record: selected 3, identical passed 1
"
for run in onto_waited onto_other; do
    wait ${!run}; rc=$?
    cases=$((cases + 1)); [ "$rc" = 4 ] || { failures=$((failures + 1)); echo "FAIL: a lock waited for, the error stream onto an input ($run): exit $rc"; }
done
expect_same "a lock waited for, the error stream onto the input waited for" held held.before
expect_same "a lock waited for, the error stream onto the other input" held_copy one
wait $interrupted; rc=$?
cp interrupted.err "$work/.err" && : >"$work/.out"
expect "Ctrl-C while the lock of input 2 is waited for" 130 "" $'Waiting for another program\'s lock on input file held\n'
# The lock taken once the wait is over is a shared one still: another run reads the input
# meanwhile without a wait, while the first waits for its second input (a FIFO).
cp one held2
rm -f slow_held && mkfifo slow_held
exec {held_lock}<held2 {slow_writer}<>slow_held
flock -x "$held_lock"
"$tallyjoin" held2 slow_held 2>held2.err >/dev/null {held_lock}<&- {slow_writer}>&- &
first=$!
told $first held2.err
flock -u "$held_lock"
exec {held_lock}<&-
lock_seen held $first held2
# A reader that waited for the first's lock would wait until the first's FIFO ends: it is let
# end once the reader has ended or is seen waiting.
"$tallyjoin" held2 record >"$work/.out" 2>"$work/.err" {slow_writer}>&- &
second=$!
lock_seen awaited $second held2
exec {slow_writer}>&-
wait $second; rc=$?
expect "an input read while another run holds its lock after a wait" 0 @merged \
    $'held2: selected 3\nrecord: selected 3, identical passed 1\n'
wait $first

# Two runs that each write, in place, what the other reads take turns: an input's lock is let go
# before the list is written. Each run holds its first input's lock while it waits for its FIFO,
# so that both hold one before either writes; each then takes the other's old list.
entry Ann 900 >swap_a && entry Bob 800 >swap_b
cp swap_a swap_a.old && cp swap_b swap_b.old
ln -f swap_a swap_a.link && ln -f swap_b swap_b.link  # a second link: written in place
rm -f fifo_a fifo_b && mkfifo fifo_a fifo_b
"$tallyjoin" swap_a fifo_a swap_b >/dev/null 2>swap_a.err &
first=$!
"$tallyjoin" swap_b fifo_b swap_a >/dev/null 2>swap_b.err &
second=$!
lock_seen held $first swap_a && lock_seen held $second swap_b
timeout 10 bash -c ': >fifo_a; : >fifo_b'
wait $first; rc=$?
cp swap_a.err "$work/.err" && : >"$work/.out"
expect "two runs that write each other's input: the first" 0 "" $'swap_a: selected 1\nfifo_a: selected 0\n'
wait $second; rc=$?
cp swap_b.err "$work/.err"
expect "two runs that write each other's input: the second" 0 "" $'swap_b: selected 1\nfifo_b: selected 0\n'
expect_same "two runs that write each other's input: the first's list" swap_b swap_a.old
expect_same "two runs that write each other's input: the second's list" swap_a swap_b.old

# The named output holds the whole new list or the whole old one. A disk too full for the new
# list leaves the old; an output this run created is removed again when the run fails, however it
# fails.
printf 'keep\n' >kept
if [ -z "${NO_SHIM:-}" ]; then
    run env LD_PRELOAD="$io_shim" FULL_AFTER=100 "$tallyjoin" one record kept
    expect "a disk too full for the new list" 4 "" $'Can\'t write output file kept: No space left on device\n'
    expect_file "a disk too full for the new list leaves the old" kept $'keep\n'
    run env LD_PRELOAD="$io_shim" FULL_AFTER=100 "$tallyjoin" one record fresh
    expect "a disk too full for a new output" 4 "" $'Can\'t write output file fresh: No space left on device\n'
    [ ! -e fresh ] || { failures=$((failures + 1)); echo "FAIL: a full disk left a new output behind"; }
    # Two runs writing one output at once take turns: the first is stopped at its first write, and
    # the second, with a longer list, waits for the lock meanwhile; by either way.
    { for i in $(seq 1 40); do entry "Long$i" $((5000 - i)); done; } >longer
    share() { rm -f shared shared.link && printf 'keep\n' >shared && { [ $way = renamed ] || ln shared shared.link; }; }
    for way in renamed in_place; do
        # Where each run stops, from a trace of it: the first at its first write, the second at its
        # flock of the output (the exclusive one), counting its flocks only.
        share && env LD_PRELOAD="$io_shim" STOP_TRACE="$work/first.trace" "$tallyjoin" one record shared 2>/dev/null
        share && env LD_PRELOAD="$io_shim" STOP_TRACE="$work/second.trace" "$tallyjoin" longer empty shared 2>/dev/null
        first_write=$(awk '$2 ~ /^p?write$/ { print $1; exit }' first.trace)
        lock_turn=$(awk '$2 == "flock" { flocks++ } $4 == "exclusive" { print flocks; exit }' second.trace)
        rm -f first.trace second.trace
        share
        launch A "$first_write" env LD_PRELOAD="$io_shim" "$tallyjoin" one record shared
        await A
        launch B "$lock_turn" env LD_PRELOAD="$io_shim" STOP_CALL=flock "$tallyjoin" longer empty shared
        await B && go_on B && lock_seen awaited "${pid_of[B]}" shared
        go_on A
        await_end A && await_end B
        cases=$((cases + 1))
        cmp -s shared merged || cmp -s shared longer ||
            { failures=$((failures + 1)); echo "FAIL: $way: two runs at once left a mix of both lists"; }
    done
fi
run "$tallyjoin" one /proc/self/mem fresh
expect "a read error with a new output" 2 "" $'Can\'t read input file /proc/self/mem: Input/output error\n'
cases=$((cases + 1))
[ ! -e fresh ] || { failures=$((failures + 1)); echo "FAIL: a read error left a new output behind"; }
if [ -z "${NO_SHIM:-}" ]; then
    launch merging 2 env LD_PRELOAD="$io_shim" STOP_CALL=read "$tallyjoin" one record fresh
    await merging && kill -TERM "${pid_of[merging]}"
    await_end merging
    cases=$((cases + 1))
    [ ! -e fresh ] || { failures=$((failures + 1)); echo "FAIL: an interrupted run left a new output behind"; }
fi
# Where files cannot be made without a name, the new list's file has one until it is renamed:
# the same signal the moment it exists leaves neither it nor the output behind.
if [ -z "${NO_SHIM:-}" ]; then
    # (Each group keeps the shell's word on the signal out of the log.)
    { env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 SIGNAL_ON_CREATE=15 "$tallyjoin" one record fresh >/dev/null; } 2>/dev/null
    cases=$((cases + 1))
    [ ! -e fresh ] && [ -z "$(ls -A | grep '^\.tallyjoin')" ] ||
        { failures=$((failures + 1)); echo "FAIL: a signal as the new list's file was made left a file behind"; }
    # A name taken over by another file meanwhile is that file's: the signal leaves it.
    { env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 REPLACE_CREATED=1 SIGNAL_ON_CREATE=15 "$tallyjoin" one record fresh \
        >/dev/null; } 2>/dev/null
    cases=$((cases + 1))
    [ ! -e fresh ] && [ "$(cat .tallyjoin-* 2>/dev/null)" = "another run's" ] ||
        { failures=$((failures + 1)); echo "FAIL: a signal removed another file that had taken the new list's name"; }
    rm -f .tallyjoin-*
    # And so does a failed write (the second: the first is the other file's): the run takes back
    # only a name that is still its file's.
    run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 REPLACE_CREATED=1 FAIL_CALL=write FAIL_CALL_AT=2 "$tallyjoin" one record fresh
    expect "a failed write after the new list's name was taken over" 4 "" $'Can\'t write output file fresh: Input/output error\n'
    cases=$((cases + 1))
    [ ! -e fresh ] && [ "$(cat .tallyjoin-* 2>/dev/null)" = "another run's" ] ||
        { failures=$((failures + 1)); echo "FAIL: a failed write removed another file that had taken the new list's name"; }
    rm -f .tallyjoin-*
fi

# Standard input closed is no empty input, and one pipe is not two inputs, by whatever names.
printf 'keep\n' >kept
"$tallyjoin" - record kept <&- >"$work/.out" 2>"$work/.err"; rc=$?
expect "a closed standard input named as -" 2 "" $'Can\'t open input file -: Bad file descriptor\n'
expect_file "a closed standard input leaves the output" kept $'keep\n'
# The same by a name that reaches the closed descriptor, which holds the root folder meanwhile.
for name in /dev/stdin /dev/fd/0 /proc/self/fd/0 /proc/thread-self/fd/0; do
    "$tallyjoin" $name record kept <&- >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a closed standard input named as $name" 2 "" "Can't open input file $name: Bad file descriptor"$'\n'
done
# A standard stream named as the output is named by a link of the test's own, never by the
# machine's /dev/stdout, which a mistaken removal of the output would take.
ln -s /proc/self/fd/0 own_stdin
ln -s /proc/self/fd/1 own_stdout
ln -s /proc/thread-self/fd/1 own_thread_stdout
for name in own_stdout own_thread_stdout; do
    "$tallyjoin" one record $name >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
    expect "a closed standard output named as the output: $name" 4 "" "Can't open output file $name: Bad file descriptor"$'\n'
done
# Only the stream that was closed is: with standard input closed, standard output by its name is
# the pipe it leads to, and takes the list.
"$tallyjoin" one record own_stdout <&- 2>"$work/.err" | cat >"$work/.out"; rc=${PIPESTATUS[0]}
expect "standard input closed, standard output named as the output" 0 @merged "$report"
expect_file "a closed standard input or output by its name leaves the output" kept $'keep\n'
for names in "/dev/stdin -" "- /dev/fd/0" "/dev/stdin /dev/stdin"; do
    set -- $names
    cat one | "$tallyjoin" "$1" "$2" >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
    expect "one pipe as both inputs: $names" 2 "" "Input files $1 and $2 are one stream"$'\n'
done
# A FIFO named as one input and standard input as the other is refused before it is opened: its
# writer has gone, and the open would wait for ever.
rm -f shared_fifo && mkfifo shared_fifo
{ cat one >shared_fifo & } 2>/dev/null
timeout 10 "$tallyjoin" shared_fifo - <shared_fifo >"$work/.out" 2>"$work/.err"; rc=$?
expect "one FIFO as both inputs, its writer gone" 2 "" $'Input files shared_fifo and - are one stream\n'
wait
# The same for one FIFO named twice, once through a symbolic link, with no writer at all.
ln -sf shared_fifo fifo_link
timeout 10 "$tallyjoin" shared_fifo fifo_link >"$work/.out" 2>"$work/.err"; rc=$?
expect "one FIFO named twice, once through a link, with no writer" 2 "" $'Input files shared_fifo and fifo_link are one stream\n'
timeout 10 "$tallyjoin" fifo_link shared_fifo >"$work/.out" 2>"$work/.err"; rc=$?
expect "one FIFO named twice, the link first, with no writer" 2 "" $'Input files fifo_link and shared_fifo are one stream\n'
# A name that leads to the FIFO only once input 1 is open, the descriptor it is opened on (no
# such descriptor when the names are checked): what was opened is checked again. (Under an
# emulator, the descriptors of the process are the emulator's too.)
if [ -z "${EMULATED:-}" ]; then
    # The test holds a writer until the run ends: a FIFO that its writer has left makes the second
    # open wait for another.
    exec {fifo_writer}<>shared_fifo
    cat one >&$fifo_writer
    run timeout 10 "$tallyjoin" shared_fifo /proc/self/fd/3 3<&- {fifo_writer}>&-
    expect "one FIFO as both inputs, found once opened" 2 "" $'Input files shared_fifo and /proc/self/fd/3 are one stream\n'
    exec {fifo_writer}>&-
fi
rm shared_fifo fifo_link
# An output that is the pipe or FIFO an input comes from would keep the input from ever ending.
cat one | timeout 10 "$tallyjoin" - record own_stdin >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
expect "the output is the pipe of input 1" 4 "" $'Output file own_stdin is input file -\n'
rm -f loop && mkfifo loop
{ cat one >loop & } 2>/dev/null
timeout 10 "$tallyjoin" loop record loop >"$work/.out" 2>"$work/.err"; rc=$?
expect "the output is the FIFO of input 1" 4 "" $'Output file loop is input file loop\n'
wait
# Nothing goes into an input, not even the report or a message: not the report, nor the failure
# to open the other input.
cp record record.before
for other in one missing; do
    "$tallyjoin" $other record out 2>>record; rc=$?
    cases=$((cases + 1)); [ "$rc" = 4 ] || { failures=$((failures + 1)); echo "FAIL: the error stream onto input 2, input 1 $other: exit $rc"; }
    expect_same "the error stream onto input 2 leaves it whole, input 1 $other" record record.before
done
# The same where input 2's name leads to the error stream's file only by the time it is opened
# (it is made a link to it while input 1's lock is waited for): what was opened is checked again.
cp one gate && cp record late && : >late.err
exec {gate_lock}<gate
flock -x "$gate_lock"
"$tallyjoin" gate late 2>>late.err >"$work/.out" {gate_lock}<&- &
late_run=$!
told $late_run late.err
ln -f late.err late
flock -u "$gate_lock"
exec {gate_lock}<&-
wait $late_run; rc=$?
cp late.err "$work/.err"
expect "input 2 made the error stream's file once the names are checked" 4 "" \
    $'Waiting for another program\'s lock on input file gate\n'

# A name that turns into a link to an input right before it is opened: what was opened is
# checked, so the input stays whole. A link to a file that is no input is written through.
if [ -z "${NO_SHIM:-}" ]; then
    cp record record.kept
    run env LD_PRELOAD="$io_shim" LINK_PATH=swapped LINK_TO=record "$tallyjoin" one record swapped
    expect "an output name that becomes a link to an input" 4 "" $'Output file swapped is input file record\n'
    expect_same "an output name that becomes a link to an input leaves it whole" record record.kept
fi
cat merged merged >elsewhere  # longer than the list: none of it may stay
ln -sf elsewhere via.link
run "$tallyjoin" one record via.link
expect "an output reached through a link" 0 "" "$report"
expect_same "an output reached through a link is written through it" elsewhere merged

# The named output is never the tool's own standard output or error stream.
cp merged merged.kept
"$tallyjoin" one record merged.kept >>merged.kept 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "the output is standard output" 4 "" $'Output file merged.kept is standard output\n'
expect_same "the output is standard output, and stays whole" merged.kept merged
"$tallyjoin" one record own_stdout >>merged.kept 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "the output is standard output by another name" 4 "" $'Output file own_stdout is standard output\n'
# A refusal that went to the error stream would land in the list it protects.
"$tallyjoin" one record merged.kept 2>>merged.kept >"$work/.out"; rc=$?; : >"$work/.err"
expect "the output is the error stream" 4 "" ""
expect_same "the output is the error stream, and stays whole" merged.kept merged
"$tallyjoin" one record merged.kept >>merged.kept 2>&1; rc=$?; : >"$work/.out"; : >"$work/.err"
expect "the output is standard output and the error stream" 4 "" ""
expect_same "the output is standard output and the error stream, and stays whole" merged.kept merged

# The output must never destroy an input, whatever path names it.
cp record record.saved
ln -f record record.link
ln -sf record record.sym
for target in record ./record record.link record.sym "$work/record"; do
    run "$tallyjoin" one record "$target"
    expect "output $target is input 2" 4 "" "Output file $target is input file record"$'\n'
    expect_same "output $target leaves input 2 whole" record record.saved
done
run "$tallyjoin" one record one
expect "output is input 1" 4 "" $'Output file one is input file one\n'
"$tallyjoin" one >>record 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output appends to input 2" 4 "" $'Standard output is input file record\n'
expect_same "standard output leaves input 2 whole" record record.saved

# Warnings that cannot be written while the list goes to a named output stop the run, and the
# output is left as it was.
{ entry Ann 900; entry Zed 800 Val 9.9.0; entry Bob 700; } >warned
printf 'keep\n' >kept
"$tallyjoin" warned empty kept >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "warnings into a full standard output" 4 "" $'Can\'t write standard output: No space left on device\n'
expect_file "warnings into a full standard output leave the output" kept $'keep\n'
"$tallyjoin" warned empty kept >&- 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "warnings into a closed standard output" 4 "" $'Can\'t write standard output: Bad file descriptor\n'
expect_file "warnings into a closed standard output leave the output" kept $'keep\n'

# A failed standard output is told before a read failure that came after it.
{ entry Zed 800 Val 9.9.0; entry Ann 900; } >warned_first
"$tallyjoin" warned_first /proc/self/mem kept >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "warnings into a full standard output, then a read error" 4 "" $'Can\'t write standard output: No space left on device\n'
expect_file "warnings into a full standard output, then a read error, leave the output" kept $'keep\n'

# Once input 1 has ended, a line of input 2 scored -2 or less goes on to the lines after it.
entry Top 100 >top
{ entry Ann 50; entry Low -2; entry Cid 70; } >unranked
run "$tallyjoin" top unranked
expect "input 2 goes on after a line scored -2" 0 "$(entry Top 100; entry Ann 50; entry Cid 70)"$'\n' \
    $'top: selected 1\nunranked: selected 2\n'

# The report gives its reasons in a fixed order: smaller passed, then identical passed.
entry Bob 900 >bob
{ entry Bob 900; for ((i = 0; i <= quota; i++)); do entry Ann $((800 - 100 * i)); done; } >both
run "$tallyjoin" bob both
expect "both reasons in the report" 0 "$(entry Bob 900; for ((i = 0; i < quota; i++)); do entry Ann $((800 - 100 * i)); done)"$'\n' \
    $'bob: selected 1\n'"both: selected $quota, smaller passed 1, identical passed 1"$'\n'

# Lines as long as the output buffer and longer, after shorter text already sits in it: the
# bytes reach a file and a pipe whole and in order.
{ entry Ann 900; entry "$(printf 'B%.0s' $(seq 65456))" 800; entry "$(printf 'C%.0s' $(seq 65457))" 700
  entry Dan 600; } >buffer_sized
run "$tallyjoin" buffer_sized empty
expect "lines the size of the buffer, to a file" 0 @buffer_sized $'buffer_sized: selected 4\nempty: selected 0\n'
"$tallyjoin" buffer_sized empty 2>"$work/.err" | cat >"$work/.out"; rc=${PIPESTATUS[0]}
expect "lines the size of the buffer, to a pipe" 0 @buffer_sized $'buffer_sized: selected 4\nempty: selected 0\n'

# - is standard input for either input and standard output for the output; ./- is a file.
run "$tallyjoin" - record <one
expect "input 1 from standard input" 0 @merged $'-: selected 3\nrecord: selected 3, identical passed 1\n'
run "$tallyjoin" one - - <record
expect "input 2 from standard input, the list to standard output" 0 @merged $'one: selected 3\n-: selected 3, identical passed 1\n'
cat one | "$tallyjoin" - record >"$work/.out" 2>"$work/.err"; rc=$?
expect "input 1 from a pipe" 0 @merged $'-: selected 3\nrecord: selected 3, identical passed 1\n'
run "$tallyjoin" - - <one
expect "both inputs standard input" 2 "" $'Input files 1 and 2 are both standard input\n'
cp one ./-
run "$tallyjoin" ./- record ./-.out
expect "a file named - as ./-" 0 "" $'./-: selected 3\nrecord: selected 3, identical passed 1\n'
expect_same "a file named - as ./-" ./-.out merged
# Only - itself is a standard stream: a name that merely begins with - is a file's.
cp one ./-one && cp record ./-record
run "$tallyjoin" -one -record -merged
expect "names that begin with -" 0 "" $'-one: selected 3\n-record: selected 3, identical passed 1\n'
expect_same "names that begin with -: the output is the file" ./-merged merged
# Nor are they standard input where it is a pipe: two such names are no one stream.
printf '' | "$tallyjoin" -one -record >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
expect "names that begin with -, standard input a pipe" 0 @merged $'-one: selected 3\n-record: selected 3, identical passed 1\n'

version_line="tallyjoin (Murkdelve score tools) $(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"$'\n'
run "$tallyjoin" --version
expect "--version" 0 "$version_line" ""
"$tallyjoin" --help >"$work/.out" 2>"$work/.err"; rc=$?
cases=$((cases + 1))
[ "$rc" = 0 ] && grep -q '^Usage: tallyjoin infile1 \[infile2 \[outfile\]\]$' .out && grep -q -- '--version' .out &&
    grep -q "^$list_length lines\.\$" .out &&
    [ ! -s .err ] || { failures=$((failures + 1)); echo "FAIL: --help"; }
cp .out help_text
cp one ./--help
run "$tallyjoin" ./--help record
expect "a file named --help as ./--help" 0 @merged $'./--help: selected 3\nrecord: selected 3, identical passed 1\n'
# Only the first argument asks for help or the version, whatever follows it; a later one is a
# file's name.
run "$tallyjoin" --help one record
expect "--help before the inputs" 0 @help_text ""
run "$tallyjoin" --version one
expect "--version before an input" 0 "$version_line" ""
run "$tallyjoin" one --version
expect "--version as input 2" 2 "" $'Can\'t open input file --version: No such file or directory\n'

# Lines and names of any length, and a line of a pairing past its quota refused.
long_name=$(printf 'N%.0s' {1..300})
long_line="$(entry "$long_name" 800 | tr -d '\n')$(printf 'x%.0s' {1..400})"
{ printf '%s\n' "$long_line"; for ((i = 0; i < quota - 1; i++)); do entry Abcdefghijklmnopqrst1 $((700 - 10 * i)); done; } >long
{ entry Abcdefghijklmnopqrst1 $((710 - 10 * quota)); entry Abcdefghijklmnopqrst1 $((700 - 10 * quota))
  entry Abcdefghijklmnopqrst2 600; } >long2
{ cat long; entry Abcdefghijklmnopqrst1 $((710 - 10 * quota)); entry Abcdefghijklmnopqrst2 600; } >long.merged
run "$tallyjoin" long long2
expect "long lines and long names" 0 @long.merged "long: selected $quota"$'\nlong2: selected 2, smaller passed 1\n'

finish
