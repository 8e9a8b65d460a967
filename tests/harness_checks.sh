#!/usr/bin/env bash
# The harness's own checks: a case whose run differs from what it expects fails and shows how; a
# test past its time limit is ended; and a test, however it ends, ends every program it started.
# Each is a small test script of its own, run here; what it gives is checked apart from `expect`,
# which is under test.
harness=$(realpath "$(dirname "$0")/harness.sh")
. "$harness"

# inner LIMIT BODY: runs a test script that sources the harness, runs BODY and finishes, with a
# time limit of LIMIT seconds ("": none); its exit code in inner_rc, its standard output (where
# the harness says what failed) in inner.out; its error stream takes the shell's word on each
# program it ended.
inner() {
    printf '. %q\n%s\nfinish\n' "$harness" "$2" >inner.sh
    HARNESS_TIME_LIMIT=$1 timeout -k 5 30 bash inner.sh >inner.out 2>inner.err
    inner_rc=$?
}

# outcome WHY RC OUTPUT: the inner test ended with RC, having written exactly OUTPUT.
outcome() {
    cases=$((cases + 1))
    printf '%s' "$3" >inner.want
    if [ "$inner_rc" != "$2" ] || ! cmp -s inner.want inner.out; then
        failures=$((failures + 1))
        echo "FAIL: $1: exit code $inner_rc, not $2; what it wrote, then what it should have:"
        cat inner.out inner.want | sed 's/^/    /'
    fi
}

# The inner test notes each program it starts by its id and its start time (`note PID`): the id
# alone may be another's by the time it is looked at, as ids are taken again.
note_started="note() { local stat; stat=\$(<\"/proc/\$1/stat\"); set -- \$1 \${stat##*) }; echo \$1 \${21} >>$(printf %q "$work/started"); }"
# ended WHY: every program the inner test noted in `started` has ended.
ended() {
    local pid start stat
    cases=$((cases + 1))
    while read -r pid start; do
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
        set -- "$1" ${stat##*) }
        # A program killed but not yet reaped by the one it was left to has ended too.
        if [ "${21}" = "$start" ] && [ "$2" != Z ]; then
            failures=$((failures + 1))
            echo "FAIL: $1: program $pid is still running"
            kill -KILL "$pid"
        fi
    done <started
    rm -f started
}

# The suite hands each test the time limit that the harness keeps.
cases=$((cases + 1))
[[ ${HARNESS_TIME_LIMIT:-} =~ ^[1-9][0-9]*$ ]] ||
    { failures=$((failures + 1)); echo "FAIL: the test was given no time limit (HARNESS_TIME_LIMIT)"; }

case_body="run sh -c 'echo out; echo err >&2; exit 3'"
inner "" "$case_body; expect 'all as expected' 3 out\$'\\n' err\$'\\n'"
outcome "a case as expected" 0 $'1 passed, 0 failed\n'
inner "" "$case_body; expect 'exit code' 0 out\$'\\n' err\$'\\n'"
outcome "a case of another exit code" 1 $'FAIL: exit code: exit code 3, not 0;\n0 passed, 1 failed\n'
inner "" "$case_body; expect 'output' 3 other\$'\\n' err\$'\\n'"
outcome "a case of other output" 1 'FAIL: output: standard output differs;
standard output:
--- expected
+++ got
@@ -1 +1 @@
-other
+out
0 passed, 1 failed
'
inner "" "$case_body; expect 'error stream' 3 out\$'\\n' other\$'\\n'"
outcome "a case of another error stream" 1 'FAIL: error stream: error stream differs;
error stream:
--- expected
+++ got
@@ -1 +1 @@
-other
+err
0 passed, 1 failed
'
inner "" "printf 'a\\rb\\n' >got; expect_file 'a CR' got 'a b'\$'\\n'"
outcome "a file of another byte, one that does not show" 1 'FAIL: a CR: got is not as expected
--- expected (od -c)
+++ got (od -c)
@@ -1 +1 @@
-   a       b  \n
+   a  \r   b  \n
0 passed, 1 failed
'
inner "" "echo one >a; echo two >b; expect_same 'two files' a b"
outcome "two files that differ" 1 'FAIL: two files: a and b differ
--- expected
+++ got
@@ -1 +1 @@
-two
+one
0 passed, 1 failed
'

# The programs a test started end with the test: one left without its parent, and a fork of the
# script that never reached its exec (blocked in the open of a FIFO no one reads); when the test
# finishes, and when it runs past its time limit (the second sleep of a loop of them would still
# be running then).
started_by_inner="$note_started
sleep 60 & note \$!
(sleep 60 & note \$!)
mkfifo unread && { echo never >unread & } && note \$!"
inner "" "$started_by_inner"
outcome "a test that finishes" 0 $'0 passed, 0 failed\n'
ended "a test that finishes"
# A test that finishes within its time limit ends the watch on it too.
inner 20 "$started_by_inner
note \$watchdog"
outcome "a test that finishes within its time limit" 0 $'0 passed, 0 failed\n'
ended "a test that finishes within its time limit"
inner 1 "$started_by_inner
for _ in \$(seq 10); do sleep 1; done"
outcome "a test past its time limit" 143 $'FAIL: still running after 1 s: ending it and every program it started\n'
ended "a test past its time limit"

# A signal sent to a program the test started, before the fork that starts it has reached its
# exec (here blocked in the open of a FIFO no one writes), ends that program as it would end the
# program, and leaves the test and its folder alone.
inner "" "mkfifo unwritten
sleep 60 <unwritten & kill -TERM \$!
wait \$!; echo ended by \$(kill -l \$?)
[ -d \"\$work\" ] && echo the folder is kept"
outcome "a signal before the exec" 0 $'ended by TERM\nthe folder is kept\n0 passed, 0 failed\n'

# A test does not see the descriptors its caller left open (3 to 9 here), nor does a case short
# of descriptors see those the test holds itself.
opens_three="exec 3</dev/null 4</dev/null 5</dev/null && echo three opened"
inner "" "run bash -c 'ulimit -n 6; $opens_three'
expect 'three descriptors below 6, those of the caller closed' 0 'three opened'\$'\\n' ''
exec 3</dev/null
run short_of_descriptors 6 bash -c '$opens_three'
expect 'three descriptors below 6, the test holding 3' 0 'three opened'\$'\\n' ''" \
    3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null 8</dev/null 9</dev/null
outcome "a test with descriptors left open by its caller" 0 $'2 passed, 0 failed\n'
finish
