#!/usr/bin/env bash
# The benchmarks: whole runs of both tools against the commands a user would reach for instead,
# side by side in one run, medians and ratios; peak heap per line; the scanner alone.
# Needs hyperfine, heaptrack and python3 (all in Debian). Usage: bench/run.sh BUILD_DIR
# BENCH_LARGE=0 leaves out the 20M-line log (2 GB of disk, about a minute more).
set -euo pipefail
build=$(realpath "$1")
runs=${BENCH_RUNS:-9}
large=${BENCH_LARGE:-1}
data=${BENCH_DATA:-$build/bench-data}
for tool in hyperfine heaptrack heaptrack_print python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed (apt-get install hyperfine heaptrack)" >&2; exit 1; }
done
rollorder=$build/rollorder/rollorder
tallyjoin=$build/tallyjoin/tallyjoin
make_scores=$build/bench/make_scores
mkdir -p "$data"
cd "$data"

# The same files for the same seeds, made once.
[ -s log1m ] || "$make_scores" log 1000000 1 >log1m
[ -s log5m ] || "$make_scores" log 5000000 2 >log5m
logs="log1m log5m"
if [ "$large" != 0 ]; then
    [ -s log20m ] || "$make_scores" log 20000000 6 >log20m
    logs+=" log20m"
fi
[ -s quota1m ] || "$make_scores" quota 1000000 3 >quota1m
[ -s record_a ] || "$make_scores" record 100 4 >record_a
[ -s record_b ] || "$make_scores" record 100 5 >record_b
cat $logs quota1m record_a record_b >/dev/null  # into the page cache

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
echo "== rollorder and sort give the same bytes"
for log in $logs; do
    if cmp -s <("$rollorder" "$log") <(LC_ALL=C sort -s -k2,2nr -k10,10n "$log"); then
        echo "$log: equal"
    else
        echo "$log: DIFFERENT" >&2
        exit 1
    fi
done

# Every command writes into a pipe that hyperfine reads, as when a user pipes the output on. The
# commands take turns, one run each a round, so that a machine whose speed drifts during the
# benchmark slows them alike; each is run twice first to warm up.
time_side_by_side() { # ROUNDS NAME COMMAND...
    local rounds=$1 name=$2 round i
    shift 2
    rm -f "$name".*.json
    for round in warm-1 warm-2 $(seq "$rounds"); do
        i=0
        for command in "$@"; do
            hyperfine -N --style none --runs 1 --output=pipe --export-json "$name.$i.$round.json" "$command" >/dev/null
            i=$((i + 1))
        done
    done
    rm -f "$name".*.warm-*.json
}
echo
echo "== timing (the commands in turn, $runs rounds, 5 times as many for tallyjoin; medians)"
for log in log1m log5m; do
    time_side_by_side "$runs" "$log" "$rollorder $log" "cat $log" "env LC_ALL=C sort -s -k2,2nr -k10,10n $log"
done
# At 20M lines sort takes most of a minute a run; rollorder and cat only.
[ "$large" = 0 ] || time_side_by_side "$runs" log20m "$rollorder log20m" "cat log20m"
time_side_by_side $((runs * 5)) quota "$tallyjoin quota1m record_a" "cat quota1m record_a"
time_side_by_side $((runs * 5)) merge "$tallyjoin record_a record_b" "cat record_a record_b"

heaptrack -o "$data/heap" "$rollorder" log1m >/dev/null 2>&1 || true
peak=$(heaptrack_print "$data"/heap.*zst 2>/dev/null | sed -n 's/^peak heap memory consumption: //p')
rm -f "$data"/heap.*zst

python3 - "$peak" $logs <<'PY'
import glob, json, statistics, sys
def median(name, i):
    files = glob.glob(f"{name}.{i}.*.json")
    return statistics.median(json.load(open(f))["results"][0]["mean"] for f in files) if files else None
def ms(s): return f"{s * 1000:.1f} ms"
rows = []
for log in sys.argv[2:]:
    lines = {"log1m": 1e6, "log5m": 5e6, "log20m": 20e6}[log]
    r, c, s = (median(log, i) for i in range(3))
    per_line = f"{r / lines * 1e9:.0f} ns a line, cat {c / lines * 1e9:.0f}"
    sort = f"; sort {ms(s)}, sort/rollorder {s / r:.2f}" if s else ""
    rows.append((f"rollorder, {log[3:]} lines", ms(r), f"cat {ms(c)}", f"{per_line}; rollorder/cat {r / c:.2f}{sort}"))
t, c = median("quota", 0), median("quota", 1)
rows.append(("tallyjoin worst case, 1M lines", ms(t), f"cat {ms(c)}", f"tallyjoin/cat {t / c:.2f} (goal <= 2)"))
t, c = median("merge", 0), median("merge", 1)
rows.append(("tallyjoin, two 100-line files", ms(t), f"cat {ms(c)}", f"tallyjoin/cat {t / c:.2f} (goal <= 2)"))
for row in rows:
    print(" | ".join(row))
peak = sys.argv[1].strip()
units = {"B": 1, "K": 1e3, "M": 1e6, "G": 1e9}
value = float(peak[:-1]) * units[peak[-1]] if peak and peak[-1] in units else float("nan")
print(f"rollorder peak heap, 1M lines: {peak} = {value / 1e6:.2f} bytes a line, "
      f"{(value - 1048576) / 1e6:.2f} beyond 1 MiB (goal <= 16)")
PY

if [ -x "$build/bench/scanner_bench" ]; then
    echo
    echo "== the scanner alone"
    "$build/bench/scanner_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^scan_'
fi
