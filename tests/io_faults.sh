#!/usr/bin/env bash
# Each read, write, close and file mapping in turn is made to fail: every run must end with the
# right output and exit code 0, or with a message and a failing exit code; never a crash, never
# exit 0 after output that is wrong, never an input changed. A failed read, write, or close of a
# file that was written loses data, so it must always end in a message and a failing exit code.
# PART names one part, so that the parts run side by side; without it, all of them.
tallyjoin=$(realpath "$1")
rollorder=$(realpath "$2")
io_shim=$(realpath "$3")
part=${4:-all}
shopt -s extglob
examples=$(realpath "$(dirname "$0")/../examples")
. "$(dirname "$0")/harness.sh"
[ -z "${NO_SHIM:-}" ] || exit 77

cp "$examples"/new "$examples"/record "$examples"/logfile .
# Inputs of several buffers, so that reads and writes happen many times over.
yes "$(cat "$examples/logfile")" | head -n 100000 >biglog
yes "$(sed -n 3p "$examples/new")" | head -n 2000 >bignew
head -n 700 biglog >midlog  # read through a buffer, one read call for each line of the output
for f in new record logfile biglog bignew midlog; do cp "$f" "$f.saved"; done

# sweep WHY OUTPUT_FILE CMD...: OUTPUT_FILE is where the command writes (.out for stdout).
sweep() {
    local why=$1 output=$2
    shift 2
    rm -f out
    "$@" >.out 2>/dev/null
    cp "$output" .want
    local n
    for ((n = first; n < 10000; n += step)); do
        rm -f .mark out
        env LD_PRELOAD="$io_shim" FAIL_IO_AT=$n FAIL_IO_MARK="$work/.mark" "$@" >.out 2>.err
        rc=$?
        cases=$((cases + 1))
        local bad=""
        local kind=""
        [ -e .mark ] && kind=$(cat .mark)
        if [ "$rc" -ge 128 ]; then
            bad="ended by signal $((rc - 128))"
        elif [ "$rc" = 0 ] && [[ $kind == read || $kind == write || $kind == written-close ]]; then
            bad="exit 0 after a failed $kind"
        elif [ "$rc" = 0 ] && ! cmp -s "$output" .want; then
            bad="exit 0 with wrong output"
        elif [ "$rc" != 0 ] && [ ! -s .err ]; then
            bad="exit $rc without a message"
        fi
        for f in new record logfile biglog bignew midlog; do
            cmp -s "$f" "$f.saved" || bad+=" $f changed"
        done
        if [ -n "$bad" ]; then
            failures=$((failures + 1))
            echo "FAIL: $why, call $n ($kind) made to fail: $bad"
        fi
        [ -e .mark ] || break  # the run made fewer calls than n: every call has been tried
    done
    echo "$why: calls $first to $((n - step)) swept, every ${step}th"
}

# limits WHY CMD...: the command under every memory limit, 20 KiB apart, from 500 KiB below the
# highest at which it cannot start (exit 127) to 1000 KiB above the lowest at which it runs whole:
# the right output and exit code 0, or a message and a failing exit code; never an abort. The
# window is found first, in steps of 500 KiB, since a build may need more to start (the coverage
# build's runtime).
limits() {
    local why=$1 limit low high
    shift
    "$@" >.want 2>/dev/null
    under() { bash -c 'ulimit -v "$1"; shift; exec "$@"' - "$@" >.out 2>.err; }
    for ((low = 500; low < 100000; low += 500)); do
        under $((low + 500)) "$@"
        [ $? = 127 ] || break
    done
    for ((high = low + 500; high < 100000; high += 500)); do
        under $high "$@" && cmp -s .out .want && break
    done
    for ((limit = low - 500; limit <= high + 1000; limit += 20)); do
        under $limit "$@"
        rc=$?
        cases=$((cases + 1))
        local bad=""
        if [ "$rc" -ge 128 ]; then
            bad="ended by signal $((rc - 128)): $(head -c 80 .err)"
        elif [ "$rc" = 0 ] && ! cmp -s .out .want; then
            bad="exit 0 with wrong output"
        elif [ "$rc" != 0 ] && [ ! -s .err ]; then
            bad="exit $rc without a message"
        fi
        if [ -n "$bad" ]; then
            failures=$((failures + 1))
            echo "FAIL: $why under a limit of $limit KiB: $bad"
        fi
    done
    echo "$why: limits of $((low - 500)) to $((high + 1000)) KiB swept"
}
# mapped_limits: more memory never fails a run that less memory let rank: a log that can be
# mapped, but then leaves no room for its keys or the sort, is read through the buffer instead.
mapped_limits() {
    awk -v line="$score_line_format" -v counts="$log_counts" -v last="$log_last_count" -v words="$log_words" 'BEGIN {
        srand(3); for (i = 0; i < 200000; i++)
        printf line, "3.4.2", int(rand() * 100000), counts, int(rand() * 1000), last, "Sam", words, "P" i,
               "killed by a jackal on level " (i % 50) }' >sweep
    "$rollorder" sweep >sweep.ranked
    ranked_from=""
    for ((limit = 4000; limit <= 40000; limit += 1000)); do
        bash -c 'ulimit -v "$1"; shift; exec "$@"' - $limit "$rollorder" sweep >"$work/.out" 2>"$work/.err"; rc=$?
        if [ $rc = 0 ] && cmp -s .out sweep.ranked; then
            ranked_from=${ranked_from:-$limit}
        elif [ -n "$ranked_from" ] || [ $rc -ge 128 ] || [ ! -s .err ]; then  # (127: it cannot start)
            failures=$((failures + 1))
            echo "FAIL: under a limit of $limit KiB (ranked from $ranked_from): exit $rc, $(head -c 80 .err)"
        fi
    done
    cases=$((cases + 1))
    [ -n "$ranked_from" ] || { failures=$((failures + 1)); echo "FAIL: no limit up to 40000 KiB ranks the log"; }
    # The same for the copy of a piped log, whose keys were taken as it was made: mapped for the
    # output pass, it leaves no room for the sort's working memory in a band as wide as that
    # (a log of more lines than the sort works on at once), just above the limit at which the
    # copy can first be mapped. Swept finer than the band, from the lowest limit that ranks to
    # one where the copy is surely mapped.
    head -n 40000 sweep >piped
    "$rollorder" piped >piped.ranked
    local copy_kib=$(($(stat -c %s piped) / 1024))
    ranked_from=""
    for ((limit = 4000; limit <= 40000; limit += 200)); do
        cat piped | TMPDIR="$work" bash -c 'ulimit -v "$1"; shift; exec "$@"' - $limit "$rollorder" - \
            >"$work/.out" 2>"$work/.err"; rc=$?
        if [ $rc = 0 ] && cmp -s .out piped.ranked; then
            ranked_from=${ranked_from:-$limit}
            ((limit < ranked_from + copy_kib + 2000)) || break
        elif [ -n "$ranked_from" ] || [ $rc -ge 128 ] || [ ! -s .err ]; then
            failures=$((failures + 1))
            echo "FAIL: piped, under a limit of $limit KiB (ranked from $ranked_from): exit $rc, $(head -c 80 .err)"
        fi
    done
    cases=$((cases + 1))
    [ -n "$ranked_from" ] || { failures=$((failures + 1)); echo "FAIL: no limit up to 40000 KiB ranks the piped log"; }
}

# output_failures: standard output a file, written by rollorder's second thread: the write of each
# buffer in turn fails, for good, with a full disk, a failed device or a closed pipe; the run ends
# as it did before that thread, with the message, exit code 1, and every buffer before it written.
output_failures() {
    "$rollorder" biglog >biglog.ranked
    # Where each buffer of 256 KiB ends: a buffer is sent when the next line would not fit it.
    local sent=(0) n error
    mapfile -t -O 1 sent < <(awk '{ n = length($0) + 1; if (used + n > 262144) { print total; used = 0 }
                                    used += n; total += n } END { print total }' biglog.ranked)
    local buffers=$((${#sent[@]} - 1))
    for error in 28 5 32; do
        local message
        message=$(perl -e '$! = shift; print "$!"' $error)
        for ((n = first; n <= buffers + 1; n += step)); do
            env LD_PRELOAD="$io_shim" FAIL_OUTPUT_AT=$n FAIL_OUTPUT_ERRNO=$error "$rollorder" biglog >out 2>.err
            rc=$?
            cases=$((cases + 1))
            local bad=""
            if [ $n -gt "$buffers" ]; then
                [ "$rc" = 0 ] && cmp -s out biglog.ranked || bad="not ranked whole: exit $rc"
            else
                [ "$rc" = 1 ] || bad="exit $rc"
                [ "$(cat .err)" = "Can't write standard output: $message" ] || bad+=" message $(head -c 80 .err)"
                cmp -s out <(head -c "${sent[n - 1]}" biglog.ranked) || bad+=" not the buffers before it"
            fi
            [ -z "$bad" ] || { failures=$((failures + 1)); echo "FAIL: write $n of standard output fails ($message): $bad"; }
        done
    done
    # A write that fails once, those after it going through again: nothing after it is written, so
    # that what went out is the ranking up to there, with no buffer missing in its middle.
    for ((n = first; n <= 2; n += step)); do
        env LD_PRELOAD="$io_shim" FAIL_OUTPUT_AT=$n FAIL_OUTPUT_ONCE=1 "$rollorder" biglog >out 2>.err
        rc=$?
        cases=$((cases + 1))
        [ "$rc" = 1 ] && [ "$(cat .err)" = "Can't write standard output: Input/output error" ] &&
            cmp -s out <(head -c "${sent[n - 1]}" biglog.ranked) ||
            { failures=$((failures + 1)); echo "FAIL: write $n of standard output fails once: exit $rc, $(head -c 80 .err)"; }
    done
    # Nor a line longer than a buffer, written apart right after the buffer whose write failed once.
    if [ "$first" = 1 ]; then
        { head -n 2000 biglog; printf "$score_line_format" 3.4.2 0 "$log_counts" 1 "$log_last_count" Sam "$log_words" Long \
            "$(printf '%300000s' '' | tr ' ' x)"; } >longlog
        env LD_PRELOAD="$io_shim" FAIL_OUTPUT_AT=1 FAIL_OUTPUT_ONCE=1 "$rollorder" longlog >out 2>.err
        rc=$?
        cases=$((cases + 1))
        [ "$rc" = 1 ] && [ "$(cat .err)" = "Can't write standard output: Input/output error" ] && [ ! -s out ] ||
            { failures=$((failures + 1)); echo "FAIL: a long line after a write that failed once: exit $rc, $(head -c 80 .err)"; }
        rm -f longlog
    fi
}

# interrupted_lock: a try for an input's lock that fails as interrupted (EINTR) is tried again, as
# one that finds the lock held: the run still waits for the other program's lock, and says so.
interrupted_lock() {
    if ! command -v flock >/dev/null; then
        skip "an input's lock, its try interrupted (no flock command)"
        return
    fi
    cp new held
    "$tallyjoin" held record >held.want 2>held.report
    exec {lock}<held
    flock -x $lock
    : >.err  # the wait is told there: nothing of the sweep's may stand in it
    env LD_PRELOAD="$io_shim" FAIL_CALL=flock FAIL_CALL_AT=1 FAIL_CALL_ERRNO=4 "$tallyjoin" held record \
        >.out 2>.err {lock}<&- &
    local pid=$!
    while kill -0 $pid 2>/dev/null && [ ! -s .err ]; do sleep 0.05; done
    exec {lock}<&-
    wait $pid
    rc=$?
    expect "an input's lock, its first try interrupted" 0 @held.want \
        "Waiting for another program's lock on input file held"$'\n'"$(cat held.report)"$'\n'
}

# part NAME [SLICES]: whether this run takes part NAME, or one of its SLICES (NAME_0, NAME_1 ...),
# each of which sweeps every SLICESth call.
first=1 step=1
part() {
    [ "$part" = all ] || [ "$part" = "$1" ] && return 0
    [[ -n ${2:-} && $part == "$1"_+([0-9]) ]] || return 1
    first=$((${part##*_} + 1)) step=$2
}
part limits_tallyjoin && limits "tallyjoin at tight memory" "$tallyjoin" new record
part limits_rollorder && limits "rollorder at tight memory" "$rollorder" logfile
part limits_mapped && mapped_limits

part tallyjoin_stdout && sweep "tallyjoin to standard output" .out "$tallyjoin" new record
part tallyjoin_file && sweep "tallyjoin to a file" out "$tallyjoin" new record out && interrupted_lock
part tallyjoin_reads && sweep "tallyjoin over several reads" .out "$tallyjoin" bignew record
part rollorder && sweep "rollorder" .out "$rollorder" logfile
part rollorder_writes 2 && sweep "rollorder over several writes" .out "$rollorder" biglog
part rollorder_output 2 && output_failures
part rollorder_buffer && sweep "rollorder through a buffer" .out env FAIL_MAP=1 "$rollorder" logfile
part rollorder_buffer_reads 6 && sweep "rollorder through a buffer, several reads" .out env FAIL_MAP=1 "$rollorder" midlog
finish
