#!/usr/bin/env bash
# Every message that names a file, of both tools, over names that hold a line feed, a tab, a CR,
# an escape, a byte of 0x7f, a C1 control (as a byte and as UTF-8), bytes that form no UTF-8
# character (stray, cut short, too long a form), UTF-8 and spaces: one line each, each such byte
# quoted and escaped as a shell quotes it, UTF-8 and ordinary names as they are. Then the
# failures of standard output that --help and --version tell.
tallyjoin=$(realpath "$1")
rollorder=$(realpath "$2")
io_shim=$(realpath "$3")
examples=$(realpath "$(dirname "$0")/../examples")
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/stops.sh"
. "$(dirname "$0")/locks_seen.sh"

cp "$examples/new" "$examples/record" "$examples/logfile" .
yes "$(sed -n 1p logfile)" | head -n 50000 >biglog
sed -n 1p record >one
: >empty
mkdir folder
# NAME, then how a message shows it.
names=($'line\nfeed' "'line'\$'\\n''feed'"
       $'tab\there' "'tab'\$'\\t''here'"
       $'\e[31mred' "''\$'\\033''[31mred'"
       $'del\x7f' "'del'\$'\\177'"
       $'it\'s\n' "'it'\\''s'\$'\\n'"
       $'two\t\ncontrols' "'two'\$'\\t\\n''controls'"
       $'cr\rhere' "'cr'\$'\\r''here'"
       $'\x9b31mX' "''\$'\\233''31mX'"
       $'\xc2\x9b31mX' "''\$'\\302\\233''31mX'"
       $'\xff\xfe' "''\$'\\377\\376'"
       $'cut\xe2\x82' "'cut'\$'\\342\\202'"
       $'long\xc0\xafform' "'long'\$'\\300\\257''form'"
       'café ünï' 'café ünï'
       '€ 𝄞 ー' '€ 𝄞 ー'
       'with spaces' 'with spaces')
for ((i = 0; i < ${#names[@]}; i += 2)); do
    name=${names[i]} shown=${names[i + 1]}
    why="name ${shown}"
    # rollorder
    rm -rf -- "$name"
    run "$rollorder" "$name"
    expect "$why: rollorder, missing" 1 "" "Can't open $shown: No such file or directory"
    ln -s /proc/self/mem "$name"
    run "$rollorder" "$name"
    expect "$why: rollorder, a read error" 1 "" "Can't read $shown: Input/output error"
    rm -f -- "$name"; cp logfile "$name"
    "$rollorder" "$name" >>"$name" 2>"$work/.err"; rc=$?; : >"$work/.out"
    expect "$why: rollorder, standard output onto the log" 1 "" "Standard output is $shown"
    if [ -z "${NO_SHIM:-}" ]; then
        cp biglog "$name"
        run env LD_PRELOAD="$io_shim" SHRINK_PATH="$name" SHRINK_ON_FSTAT=4 "$rollorder" "$name"
        expect "$why: rollorder, a log that changed" 1 "" "$shown changed while it was ranked"
        run env LD_PRELOAD="$io_shim" FAIL_MALLOC_FROM=300000 "$rollorder" "$name"
        expect "$why: rollorder, no memory for the sort" 1 "" "Can't allocate enough memory for $shown: Cannot allocate memory"
    fi
    rm -rf -- "$name"
    cat logfile | TMPDIR="$name" "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=$?
    expect "$why: rollorder, a copy into a missing TMPDIR" 1 "" "Can't copy - into $shown: No such file or directory"

    # tallyjoin
    run "$tallyjoin" "$name" record
    expect "$why: tallyjoin, input 1 missing" 2 "" "Can't open input file $shown: No such file or directory"$'\n'
    mkdir "$name"
    run "$tallyjoin" one empty "$name"
    expect "$why: tallyjoin, an output that cannot be opened" 4 "" "Can't open output file $shown: Is a directory"$'\n'
    rmdir -- "$name"
    cp one "$name"
    run "$tallyjoin" "$name" empty
    expect "$why: tallyjoin, the report" 0 @one "$shown: selected 1"$'\n'"empty: selected 0"$'\n'
    run "$tallyjoin" "$name" empty "$name"
    expect "$why: tallyjoin, the output is an input" 4 "" "Output file $shown is input file $shown"$'\n'
    "$tallyjoin" one empty "$name" >>"$name" 2>"$work/.err"; rc=$?; : >"$work/.out"
    expect "$why: tallyjoin, the output is standard output" 4 "" "Output file $shown is standard output"$'\n'
    "$tallyjoin" one "$name" >>"$name" 2>"$work/.err"; rc=$?; : >"$work/.out"
    expect "$why: tallyjoin, standard output onto an input" 4 "" "Standard output is input file $shown"$'\n'
    rm -f -- "$name"; ln -s /dev/stdin "$name"
    cat one | "$tallyjoin" - "$name" >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
    expect "$why: tallyjoin, one pipe as both inputs" 2 "" "Input files - and $shown are one stream"$'\n'
    rm -f -- "$name"; ln -s /proc/self/mem "$name"
    run "$tallyjoin" "$name" record
    expect "$why: tallyjoin, a read error" 2 "" "Can't read input file $shown: Input/output error"$'\n'
    if device full 1 7; then
        rm -f -- "$name"; ln -s full "$name"
        run "$tallyjoin" one empty "$name"
        expect "$why: tallyjoin, a failed write" 4 "" "Can't write output file $shown: No space left on device"$'\n'
        rm -f -- "$name"
    fi
done

# A wait for another program's lock on the named output is told once, after about a second, and
# the list is written once the lock goes. The case waits for the run to wait in the lock's call,
# however long the machine takes to get there.
if command -v flock >/dev/null; then
    cp record locked_out
    "$tallyjoin" one empty - >want.list 2>want.report
    exec {lock}<locked_out
    flock -x $lock
    "$tallyjoin" one empty locked_out 2>"$work/.err" {lock}<&- &
    pid=$!
    # The run asks for the lock and waits in the call only once its wait has been told.
    lock_seen awaited $pid locked_out
    flock -u $lock
    exec {lock}<&-
    wait $pid; rc=$?
    : >"$work/.out"
    expect "the output locked by another program" 0 "" \
        "Waiting for another program's lock on output file locked_out"$'\n'"$(cat want.report)"$'\n'
    expect_same "the output locked by another program: the list, once the lock goes" locked_out want.list
    # A lock let go at once, between the run's first try and its second, is no wait to tell.
    if [ -z "${NO_SHIM:-}" ]; then
        cp record locked_out
        exec {lock}<locked_out
        flock -x $lock
        # The inputs' two locks, the output's first try, then its second.
        launch Q 4 env LD_PRELOAD="$io_shim" STOP_CALL=flock "$tallyjoin" one empty locked_out {lock}<&-
        if await Q; then
            flock -u $lock
            go_on Q
        fi
        exec {lock}<&-
        await_end Q
        rc=${ended[Q]}
        cp "$work/.outQ" "$work/.out" && cp "$work/.errQ" "$work/.err"
        expect "the output's lock let go after one try" 0 "" "$(cat want.report)"$'\n'
    fi
else
    skip "the wait for the output's lock (no flock command)"
fi

# --help and --version of both tools tell a standard output that fails, by its write (a full
# device) or only by its close (the shim), each with the tool's own exit code and message end.
for tool in tallyjoin rollorder; do
    program=${!tool}
    if [ $tool = tallyjoin ]; then code=4 end=$'\n'; else code=1 end=""; fi
    for option in --help --version; do
        "$program" $option >"$full" 2>"$work/.err"; rc=$?; : >"$work/.out"
        expect "$tool $option into a full standard output" $code "" "Can't write standard output: No space left on device$end"
        [ -z "${NO_SHIM:-}" ] || continue
        env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$program" $option >/dev/null 2>"$work/.err"; rc=$?
        : >"$work/.out"
        expect "$tool $option, standard output failing at its close" $code "" "Can't write standard output: Input/output error$end"
    done
done
finish
