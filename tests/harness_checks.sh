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

# ended WHY: every program whose id the inner test noted in `started` has ended.
ended() {
    local pid state
    cases=$((cases + 1))
    for pid in $(cat started); do
        # A program killed but not yet reaped by the one it was left to has ended too.
        state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)
        if [ -n "$state" ] && [ "$state" != Z ]; then
            failures=$((failures + 1))
            echo "FAIL: $1: program $pid is still running"
            kill -KILL "$pid"
        fi
    done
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

# The programs a test started, one of them left without its parent, end with the test: when it
# finishes, and when it runs past its time limit (the second sleep of a loop of them would still
# be running then).
started_by_inner="sleep 60 & echo \$! >>$(printf %q "$work/started")
(sleep 60 & echo \$! >>$(printf %q "$work/started"))"
inner "" "$started_by_inner"
outcome "a test that finishes" 0 $'0 passed, 0 failed\n'
ended "a test that finishes"
# A test that finishes within its time limit ends the watch on it too.
inner 20 "$started_by_inner
echo \$watchdog >>$(printf %q "$work/started")"
outcome "a test that finishes within its time limit" 0 $'0 passed, 0 failed\n'
ended "a test that finishes within its time limit"
inner 1 "$started_by_inner
for _ in \$(seq 10); do sleep 1; done"
outcome "a test past its time limit" 143 $'FAIL: still running after 1 s: ending it and every program it started\n'
ended "a test past its time limit"
finish
