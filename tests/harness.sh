# Black-box harness: run a command, then compare its exit code, standard output and error stream
# byte for byte with what a case expects. Sourced by the test scripts; each runs in a fresh folder.
set -u
failures=0
cases=0
# Score lines, laid out in one place (score_line, record_line, log_line).
. "$(dirname "${BASH_SOURCE[0]}")/score_lines.sh"
# The rules as the code defines them (list_length, quota, own_rows, version_prefixes,
# change_time_margin), as the build writes them: a test derives its fixtures and what it expects from them.
. "${HARNESS_RULES:-$PWD/rules.sh}" || { echo "FAIL: no rules.sh (the build writes it; set HARNESS_RULES)"; exit 1; }
work=$(mktemp -d)
cd "$work" || exit 1

# Every program the test starts carries HARNESS_RUN in its environment, so that the test ends them
# all when it ends, however it ends: also those that lost their parent (a tool left waiting on a
# lock by a timeout that ended only its wrapper). The shell's own subshells are forks, which keep
# the environment the script was started with, and so are not marked.
export HARNESS_RUN=$work
end_started() {
    local pids
    pids=$(grep -lsxzF "HARNESS_RUN=$work" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|')
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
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
            end_started
            kill -TERM $$
        ) >&$harness_out &
        echo $!
    )
    exec {harness_out}>&-
fi
trap '[ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null; end_started; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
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

# run CMD...: runs it with its streams kept in files.
run() {
    "$@" >"$work/.out" 2>"$work/.err"
    rc=$?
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
