# Black-box harness: run a command, then compare its exit code, standard output and error stream
# byte for byte with what a case expects. Sourced by the test scripts; each runs in a fresh folder.
set -u
# The script starts again, once, with its folder's name (HARNESS_RUN) in the environment it is
# started with: a fork of the shell keeps that environment until it execs, so every process of
# the test carries the mark, a subshell blocked in the open of a FIFO before its exec too. It
# starts with no descriptor but the three streams, so that no case sees what its caller left open
# (ctest's log, make's jobserver). HARNESS_STARTED tells the restart from a test that a test runs.
if [ "${HARNESS_STARTED:-}" != $$ ]; then
    harness_work=$(mktemp -d) || exit 1
    harness_closed=""
    for harness_fd in /proc/$$/fd/*; do
        harness_fd=${harness_fd##*/}
        # 255 is the shell's own hold on the script, closed by the exec.
        [[ $harness_fd == [0-9]* ]] && ((harness_fd > 2 && harness_fd != 255)) && harness_closed+=" $harness_fd>&-"
    done
    eval "exec env HARNESS_RUN=\"\$harness_work\" HARNESS_STARTED=$$ bash \"\$0\" \"\$@\" $harness_closed"
fi
failures=0
cases=0
# Score lines, laid out in one place (score_line, record_line, log_line).
. "$(dirname "${BASH_SOURCE[0]}")/score_lines.sh"
# The rules as the code defines them (list_length, quota, own_rows, version_prefixes,
# change_time_margin), as the build writes them: a test derives its fixtures and what it expects from them.
. "${HARNESS_RULES:-$PWD/rules.sh}" || { echo "FAIL: no rules.sh (the build writes it; set HARNESS_RULES)"; exit 1; }
work=$HARNESS_RUN
cd "$work" || exit 1

# Every process of the test carries HARNESS_RUN in its environment, so that the test ends them all
# when it ends, however it ends: also those that lost their parent (a tool left waiting on a lock
# by a timeout that ended only its wrapper). The search forks nothing, so that it never finds a
# process of its own that is gone by the time of the kill, whose number another may have taken;
# it is made again until it finds none, so that what it ended is gone (a zombie shows no
# environment) and what was started meanwhile is ended too.
end_started() {
    local proc found=1 entries IFS=$'\n'
    while [ -n "$found" ]; do
        found=""
        for proc in /proc/[0-9]*; do
            [ "${proc#/proc/}" != $$ ] && [ "${proc#/proc/}" != "$BASHPID" ] || continue
            mapfile -d '' entries 2>/dev/null <"$proc/environ" || continue
            [[ $IFS${entries[*]}$IFS == *"${IFS}HARNESS_RUN=$work$IFS"* ]] || continue
            kill -KILL "${proc#/proc/}" 2>/dev/null && found=1
        done
        [ -z "$found" ] || sleep 0.01
    done
}
# HARNESS_TIME_LIMIT (seconds; the build sets it ten seconds under ctest's own limit): a test still
# running then says so and ends what it started, which ctest's kill would leave behind where its
# parent had gone. The wait is the shell's own read of a FIFO that no one writes: no process. It
# is no job of the script's, whose bare `wait` would wait for it too.
watchdog=""
if [ -n "${HARNESS_TIME_LIMIT:-}" ]; then
    mkfifo "$work/.watchdog"
    exec {harness_out}>&1
    watchdog=$(
        (
            read -r -t "$HARNESS_TIME_LIMIT" <>"$work/.watchdog"
            echo "FAIL: still running after $HARNESS_TIME_LIMIT s: ending it and every program it started"
            # The script is held still meanwhile, so that it starts nothing more.
            kill -STOP $$
            end_started
            kill -TERM $$
            kill -CONT $$
        ) >&$harness_out &
        echo $!
    )
    exec {harness_out}>&-
fi
# A program started in the background is a fork of the script until it execs, and takes the
# script's traps until then: a signal sent to it there must end it as it would end the program,
# and never run the test's end, which would remove the folder under the test that goes on. The
# traps tell the two apart by expansion alone (the test's end is kept under the script's own
# id), since a test command in a fork that a signal is ending may fail whatever it compares.
harness_end[$$]='[ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null; end_started; rm -rf "$work"'
harness_signalled[$$]=:
harness_trap() { # SIGNAL STATUS
    eval "${harness_signalled[$BASHPID]-trap - \"\$1\"; kill -s \"\$1\" \"\$BASHPID\"}"
    exit "$2"
}
trap 'eval "${harness_end[$BASHPID]-}"' EXIT
trap 'harness_trap INT 130' INT
trap 'harness_trap TERM 143' TERM
trap 'harness_trap HUP 129' HUP
# skip WHY: says once that the cases WHY names are skipped, and notes it where SKIP_LOG names a
# file (make test then ends with what was skipped).
script_name=$(basename "$0" .sh)
skip() {
    echo "skipped: $1"
    [ -z "${SKIP_LOG:-}" ] || echo "$script_name: $1" >>"$SKIP_LOG"
}
[ -z "${NO_SHIM:-}" ] || skip "the cases that need the I/O shim or a memory limit (a sanitizer or an emulator would take them for its own)"

# A full device for standard output: a node of the test's own where it can be made (as root), so
# that no mistake of a tool can reach the machine's; the machine's otherwise, which a tool can
# reach only by the descriptor it is handed.
full=/dev/full
[ "$(id -u)" != 0 ] || ! mknod "$work/.full" c 1 7 2>/dev/null || full=$work/.full

# run CMD...: runs it with its streams kept in files. The shell's own word on a program that a
# signal ended ("Terminated", "Bus error"), which the exit code tells, stays out of the log.
run() {
    { "$@" >"$work/.out" 2>"$work/.err"; } 2>/dev/null
    rc=$?
}

# short_of_descriptors N CMD...: runs CMD with descriptors below N only and none open but the
# three streams, so that N says how many it may open, whatever the script holds open.
short_of_descriptors() {
    (
        local fd
        for fd in /proc/$BASHPID/fd/*; do
            fd=${fd##*/}
            [[ $fd == [0-9]* ]] && ((fd > 2)) && eval "exec $fd>&-"
        done
        ulimit -n "$1"
        shift
        exec "$@"
    )
}

# run_into_closed_pipe CMD...: runs it with standard output a pipe whose reader has gone.
run_into_closed_pipe() {
    rm -f "$work/.fifo"
    mkfifo "$work/.fifo"
    exec {reader}<>"$work/.fifo" {writer}>"$work/.fifo"
    exec {reader}<&-
    "$@" >&"$writer" 2>"$work/.err"
    rc=$?
    exec {writer}>&-
    : >"$work/.out"
}

# run_unprivileged CMD...: as root, runs it as nobody, so that file modes bind it as they bind a
# user (a coverage build's complaints that it cannot save its counts are left out). A program
# that nobody cannot reach where it was built (a build tree in a private folder) is run from a
# copy in the work folder; where even that cannot be started, the case is skipped, with a word.
# A coverage run names a folder that nobody may write (OTHER_USER_COUNTS): nobody's runs keep
# their counts there, to be merged with root's, as they cannot write root's own.
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        ${OTHER_USER_COUNTS:+env GCOV_PREFIX="$OTHER_USER_COUNTS"} "$@"
}
run_unprivileged() {
    if [ "$(id -u)" != 0 ]; then
        "$@"
        return
    fi
    chmod 755 "$work"
    local args=() arg public
    for arg in "$@"; do
        if [[ $arg == /* && -f $arg && -x $arg ]] && ! as_nobody test -x "$arg" 2>/dev/null; then
            public=$work/.public/${arg##*/}
            mkdir -p "$work/.public" && chmod 755 "$work/.public" && cp "$arg" "$public"
            if ! as_nobody "$public" --version >/dev/null 2>&1; then
                : >"$work/.skipped"
                return 77
            fi
            arg=$public
        fi
        args+=("$arg")
    done
    as_nobody "${args[@]}" 2>"$work/.raw_err"
    local status=$?
    perl -0pe 's/profiling:[^\n]*\n//g' "$work/.raw_err" >&2
    return $status
}

# device NAME MAJOR MINOR: makes a device node of the test's own in the work folder (as root), so
# that no case ever hands a tool one of the machine's; false where it cannot be made.
device() {
    [ -c "$work/$1" ] || mknod "$work/$1" c "$2" "$3" 2>/dev/null && return
    [ -n "${device_skip_told:-}" ] || skip "the cases that need a device node of their own (mknod needs root)"
    device_skip_told=1
    return 1
}

# show_difference WANT GOT: how two files differ: the lines as diff -u shows them where both are
# text, their bytes as od -c shows them where either holds a byte that is not (a NUL, a CR, a
# control character, whose line would look the same).
show_difference() {
    if LC_ALL=C grep -qaP '[\x00-\x08\x0b-\x1f\x7f]' "$1" "$2"; then
        diff -u --label "expected (od -c)" --label "got (od -c)" <(od -An -c "$1") <(od -An -c "$2") | head -n 40
    else
        diff -u --label expected --label got "$1" "$2" | head -n 40
    fi
}

# expect WHY RC STDOUT STDERR: the last run gave exactly these; a STDOUT of @FILE means that
# file's content.
expect() {
    local why=$1 want_rc=$2
    if [ -e "$work/.skipped" ]; then
        rm -f "$work/.skipped"
        skip "$why (nobody cannot start the program from $work)"
        return
    fi
    cases=$((cases + 1))
    if [[ $3 == @* ]]; then cp "${3#@}" "$work/.want_out"; else printf '%s' "$3" >"$work/.want_out"; fi
    printf '%s' "$4" >"$work/.want_err"
    local bad=""
    [ "$rc" = "$want_rc" ] || bad+=" exit code $rc, not $want_rc;"
    cmp -s "$work/.out" "$work/.want_out" || bad+=" standard output differs;"
    cmp -s "$work/.err" "$work/.want_err" || bad+=" error stream differs;"
    if [ -n "$bad" ]; then
        failures=$((failures + 1))
        echo "FAIL: $why:$bad"
        cmp -s "$work/.out" "$work/.want_out" || { echo "standard output:"; show_difference "$work/.want_out" "$work/.out"; }
        cmp -s "$work/.err" "$work/.want_err" || { echo "error stream:"; show_difference "$work/.want_err" "$work/.err"; }
    fi
}

# expect_file WHY PATH CONTENT: a file holds exactly this.
expect_file() {
    cases=$((cases + 1))
    printf '%s' "$3" >"$work/.want_file"
    if ! cmp -s "$work/.want_file" "$2"; then
        failures=$((failures + 1))
        echo "FAIL: $1: $2 is not as expected"
        if [ -e "$2" ]; then show_difference "$work/.want_file" "$2"; else echo "($2 is not there)"; fi
    fi
}

# expect_same WHY FILE1 FILE2: two files are byte for byte the same.
expect_same() {
    cases=$((cases + 1))
    if ! cmp -s "$2" "$3"; then
        failures=$((failures + 1))
        echo "FAIL: $1: $2 and $3 differ"
        if [ -e "$2" ] && [ -e "$3" ]; then show_difference "$3" "$2"; else echo "(one of them is not there)"; fi
    fi
}

finish() {
    echo "$((cases - failures)) passed, $failures failed"
    [ "$failures" = 0 ]
}
