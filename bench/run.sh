#!/usr/bin/env bash
# The benchmarks: whole runs of both tools against the commands a user would reach for instead,
# side by side in one run, medians and ratios; peak heap per line; the cost a line against the
# size of the log, drawn; the scanner alone.
# Needs hyperfine, heaptrack, python3 and gnuplot (all in Debian). Usage: bench/run.sh BUILD_DIR
# BENCH_LARGE=0 leaves out the 20M-line logs (4 GB of disk, a few minutes more);
# BENCH_HUGE=1 adds a 100M-line log (11 GB of disk, half an hour more).
# BENCH_LOAD=1 times the yardsticks a second time while stress-ng loads the memory from other
# cores (installed with apt-get where it is missing), each run pinned to the first core, and prints
# both conditions side by side.
# BENCH_PEERS=1 adds DuckDB and Polars on all cores (node and npm; both npm packages go into the
# build tree, never into the project).
set -euo pipefail
source=$(realpath "$(dirname "$0")/..")
build=$(realpath "$1")
runs=${BENCH_RUNS:-9}
large=${BENCH_LARGE:-1}
huge=${BENCH_HUGE:-0}
peers=${BENCH_PEERS:-0}
load=${BENCH_LOAD:-0}
data=${BENCH_DATA:-$build/bench-data}
for tool in hyperfine heaptrack heaptrack_print python3 gnuplot patch; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed (apt-get install hyperfine heaptrack python3 gnuplot-nox patch)" >&2; exit 1; }
done
if [ "$load" = 1 ]; then
    [ "$(nproc)" -ge 2 ] || { echo "bench: BENCH_LOAD=1 needs a second core for the load" >&2; exit 1; }
    command -v stress-ng >/dev/null ||
        { [ "$(id -u)" = 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq stress-ng >/dev/null; } ||
        { echo "bench: BENCH_LOAD=1 needs stress-ng (apt-get install stress-ng)" >&2; exit 1; }
fi
rollorder=$build/rollorder/rollorder
tallyjoin=$build/tallyjoin/tallyjoin
make_scores=$build/bench/make_scores
mkdir -p "$data"
cd "$data"

# The same files for the same seeds, made once: logs shaped like a log a server kept for years,
# and logs of narrow ranges beside them.
make_log() { # KIND LINES SEED NAME
    [ -s "$4" ] || "$make_scores" "$1" "$2" "$3" >"$4"
}
sizes="1m 5m"
[ "$large" = 0 ] || sizes+=" 20m"
[ "$huge" = 0 ] || sizes+=" 100m"
declare -A lines_of=([1m]=1000000 [5m]=5000000 [20m]=20000000 [100m]=100000000)
declare -A seed_of=([1m]=11 [5m]=12 [20m]=16 [100m]=17)
rm -f ./*.floor
for size in $sizes; do
    make_log history "${lines_of[$size]}" "${seed_of[$size]}" "history$size"
    [ "$size" = 100m ] || make_log log "${lines_of[$size]}" "${seed_of[$size]}" "narrow$size"
done
make_log quota 1000000 3 quota1m
make_log record 100 4 record_a
make_log record 100 5 record_b

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
echo "== rollorder and sort give the same bytes"
for size in $sizes; do
    for log in history$size narrow$size; do
        [ -e "$log" ] || continue
        if cmp -s <("$rollorder" "$log") <(LC_ALL=C sort -s -k2,2nr -k10,10n "$log"); then
            echo "$log: equal"
        else
            echo "$log: DIFFERENT" >&2
            exit 1
        fi
    done
done

# Every command writes into a pipe that hyperfine reads, as when a user pipes the output on, or,
# with `output` set to a file's name, into that file (hyperfine empties it before each run, outside
# the time). The commands take turns, one run each a round, so that a machine whose speed drifts during the
# benchmark slows them alike; each is run twice first to warm up.
time_side_by_side() { # ROUNDS NAME COMMAND...
    local rounds=$1 name=$2 round i
    shift 2
    rm -f "$name".*.json
    for round in warm-1 warm-2 $(seq "$rounds"); do
        i=0
        for command in "$@"; do
            hyperfine -N --style none --runs 1 --output="${output:-pipe}" --export-json "$name.$i.$round.json" "$command" >/dev/null
            i=$((i + 1))
        done
    done
    rm -f "$name".*.warm-*.json
}
# The yardsticks, built apart for the bench alone and never installed: the rollorder of a75966e,
# from before the check of each written line, fixed, so that a loss shows on any machine; and
# today's tree with that check compiled out, which tells what the check itself costs.
yard=$build/yardsticks
build_yardstick() { # NAME SOURCE [CMAKE OPTIONS...]
    local name=$1 from=$2
    shift 2
    [ -x "$yard/$name/rollorder/rollorder" ] ||
        { cmake -S "$from" -B "$yard/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null &&
          cmake --build "$yard/$name" -j "$(nproc)" --target rollorder >/dev/null; }
}
yardsticks=()
# The unchecked build is today's tree with bench/unchecked.patch applied to a copy, so that no
# switch stands in the code that ships; a patch that no longer applies stops the bench.
rm -rf "$yard/unchecked-source" "$yard/unchecked"
mkdir -p "$yard/unchecked-source"
(cd "$source" && git ls-files -z | xargs -0 tar -c) | tar -x -C "$yard/unchecked-source"
patch -s -p1 -d "$yard/unchecked-source" <"$source/bench/unchecked.patch" ||
    { echo "bench: bench/unchecked.patch no longer applies to rollorder/change_check.h" >&2; exit 1; }
build_yardstick unchecked "$yard/unchecked-source" && yardsticks+=(unchecked)
if git -C "$source" cat-file -e 'a75966e^{commit}' 2>/dev/null; then
    [ -d "$yard/a75966e-source" ] ||
        { mkdir -p "$yard/a75966e-source" && git -C "$source" archive a75966e | tar -x -C "$yard/a75966e-source"; }
    build_yardstick a75966e "$yard/a75966e-source" && yardsticks+=(a75966e)
else
    echo "(the a75966e yardstick needs the project's history, as a clone has it: left out)"
fi

sort_command="env LC_ALL=C sort -s -k2,2nr -k10,10n"
echo
echo "== timing (the commands in turn, $runs rounds, fewer for sort past 5M lines, 5 times as many for tallyjoin; medians)"
for size in $sizes; do
    log=history$size
    time_side_by_side "$runs" "$log" "$rollorder $log" "cat $log"
    case $size in
    1m | 5m) time_side_by_side "$runs" "$log.sort" "$rollorder $log" "$sort_command $log" ;;
    20m) time_side_by_side 3 "$log.sort" "$rollorder $log" "$sort_command $log" ;;
    esac
    [ ! -e "narrow$size" ] || time_side_by_side "$runs" "narrow$size" "$rollorder $log" "$rollorder narrow$size"
done
# Today against each yardstick, paired, on every log, into a pipe and into a file, on the log as it
# stands (quiet: its change time old, the lines go out unchecked) and on a copy of it that a line is
# appended to every 100 ms meanwhile (live: checked line by line, as the game's own log is); and
# the floor: the bare gather of the same lines in an order the hardware cannot guess, into a pipe,
# and into a file from a second thread as rollorder writes one.
out_file=$data/ranked.out
for size in $sizes; do
    for log in history$size narrow$size; do
        [ -e "$log" ] || continue
        for y in "${yardsticks[@]}"; do
            time_side_by_side "$runs" "$log.$y" "$rollorder $log" "$yard/$y/rollorder/rollorder $log"
            output=$out_file time_side_by_side "$runs" "$log.$y.file" "$rollorder $log" "$yard/$y/rollorder/rollorder $log"
        done
        cp "$log" "live.$log"
        line=$(head -n 1 "$log")
        { while :; do printf '%s\n' "$line" >>"live.$log"; sleep 0.1; done; } &
        appender=$!
        trap 'kill $appender 2>/dev/null' EXIT
        for y in "${yardsticks[@]}"; do
            time_side_by_side "$runs" "$log.$y.live" "$rollorder live.$log" "$yard/$y/rollorder/rollorder live.$log"
            output=$out_file time_side_by_side "$runs" "$log.$y.live.file" "$rollorder live.$log" \
                "$yard/$y/rollorder/rollorder live.$log"
        done
        kill $appender
        wait $appender 2>/dev/null || true
        trap - EXIT
        rm -f "live.$log"
        for _ in 1 2 3; do "$build/bench/gather_floor" "$log" 2>>"$log.floor" | cat >/dev/null; done
        for _ in 1 2 3; do rm -f "$out_file"; "$build/bench/gather_floor" "$log" beside 2>>"$log.floor.file" >"$out_file"; done
    done
done
# A run into a file against the same run into /dev/null, where nothing is copied.
time_side_by_side "$runs" file_null "bash -c 'exec $rollorder history${sizes##* } >$out_file'" \
    "bash -c 'exec $rollorder history${sizes##* } >/dev/null'"
rm -f "$out_file"
# The same pairs on loaded memory: stream workers on half the other cores keep the memory busy,
# as the game and its neighbours do on a shared server; both commands of a pair run on core 0.
if [ "$load" = 1 ]; then
    workers=$(( $(nproc) / 2 ))
    stress-ng --stream "$workers" --taskset "1-$(($(nproc) - 1))" --timeout 0 --quiet &
    stress=$!
    trap 'kill $stress 2>/dev/null' EXIT
    sleep 2
    for size in $sizes; do
        for log in history$size narrow$size; do
            [ -e "$log" ] || continue
            for y in "${yardsticks[@]}"; do
                time_side_by_side "$runs" "$log.$y.loaded" "taskset -c 0 $rollorder $log" \
                    "taskset -c 0 $yard/$y/rollorder/rollorder $log"
            done
        done
    done
    kill $stress
    wait $stress 2>/dev/null || true
    trap - EXIT
fi
# The fastest peers, where asked for: each must first give sort's bytes on every log.
peer_commands=()
if [ "$peers" = 1 ]; then
    for tool in node npm; do
        command -v "$tool" >/dev/null || { echo "bench: BENCH_PEERS=1 needs $tool (apt-get install nodejs npm)" >&2; exit 1; }
    done
    [ -d "$build/peers/node_modules/@duckdb" ] ||
        npm install --no-audit --no-fund --loglevel=error --prefix "$build/peers" @duckdb/node-api nodejs-polars@0.25.2 \
            nodejs-polars-linux-x64-gnu@0.25.2 >/dev/null
    export NODE_PATH=$build/peers/node_modules
    for size in $sizes; do
        log=history$size
        for peer in duckdb polars; do
            # Polars passed 12 GiB on the 100M-line log: it is left out there.
            [ "$peer.$size" != polars.100m ] || continue
            cmp -s <(node "$source/bench/peers/${peer}_rank.js" "$log" /dev/stdout) <(LC_ALL=C sort -s -k2,2nr -k10,10n "$log") ||
                { echo "$peer on $log: not the bytes of sort" >&2; exit 1; }
            time_side_by_side 3 "$log.$peer" "$rollorder $log" "node $source/bench/peers/${peer}_rank.js $log /dev/stdout"
        done
    done
fi

# A log read from a pipe against its parts: ranking the file, and a plain copy of the same pipe.
pipe_log=history5m
time_side_by_side "$runs" pipe "bash -c 'cat $pipe_log | $rollorder -'" "$rollorder $pipe_log" \
    "bash -c 'cat $pipe_log | cat >$data/pipe.copy'" "bash -c 'cat $pipe_log | $sort_command'"
rm -f "$data/pipe.copy"
time_side_by_side $((runs * 5)) quota "$tallyjoin quota1m record_a" "cat quota1m record_a"
time_side_by_side $((runs * 5)) merge "$tallyjoin record_a record_b" "cat record_a record_b"

heaptrack -o "$data/heap" "$rollorder" history1m >/dev/null 2>&1 || true
peak=$(heaptrack_print "$data"/heap.*zst 2>/dev/null | sed -n 's/^peak heap memory consumption: //p')
rm -f "$data"/heap.*zst

python3 - "$peak" $sizes <<'PY'
import glob, json, statistics, sys
def median(name, i):
    files = glob.glob(f"{name}.{i}.*.json")
    return statistics.median(json.load(open(f))["results"][0]["mean"] for f in files) if files else None
def paired(name):  # the median of the per-round ratios of command 0 to command 1
    rounds = sorted({f.split(".")[-2] for f in glob.glob(f"{name}.0.*.json")})
    ratios = [json.load(open(f"{name}.0.{r}.json"))["results"][0]["mean"] /
              json.load(open(f"{name}.1.{r}.json"))["results"][0]["mean"] for r in rounds]
    return statistics.median(ratios) if ratios else None
def ms(s): return f"{s * 1000:.0f} ms"
lines_of = {"1m": 1e6, "5m": 5e6, "20m": 20e6, "100m": 100e6}
print("| log shaped like a real one | rollorder | a line | cat | a line | sort (all cores) | a line | sort / rollorder | rollorder on it / on a narrow log |")
print("|---|---|---|---|---|---|---|---|---|")
points = []
first_per_line = None
for size in sys.argv[2:]:
    log, n = f"history{size}", lines_of[size]
    r, c = median(log, 0), median(log, 1)
    s = median(f"{log}.sort", 1)
    sort_ratio = 1 / paired(f"{log}.sort") if s else None
    narrow = paired(f"narrow{size}")
    per = lambda t: f"{t / n * 1e9:.0f} ns" if t else ""
    print(f"| {size[:-1]}M lines | {ms(r)} | {per(r)} | {ms(c)} | {per(c)} | {ms(s) if s else ''} | {per(s)} | "
          f"{f'{sort_ratio:.1f}' if s else ''} | {f'{narrow:.2f}' if narrow else ''} |")
    points.append((n, r / n * 1e9, c / n * 1e9, s / n * 1e9 if s else None))
    first_per_line = first_per_line or r / n
last = points[-1]
print(f"cost a line from 1M to {int(last[0] / 1e6)}M lines: {last[1] / points[0][1]:.2f}x (goal <= 1.3)")
with open("cost.dat", "w") as out:
    for n, r, c, s in points:
        out.write(f"{n:.0f} {r:.1f} {c:.1f} {s if s is not None else 'NaN'}\n")
print()
loaded = bool(glob.glob("*.loaded.0.*.json"))
conditions = [("", "quiet, pipe"), (".file", "quiet, file"), (".live", "live, pipe"), (".live.file", "live, file")]
print("| log | rollorder, a line | the bare gather, a line: pipe, file (the floor) |"
      + "".join(f" today / unchecked, {what} |" for _, what in conditions)
      + "".join(f" today / a75966e, {what} |" for _, what in conditions)
      + (" today / unchecked, loaded memory | today / a75966e, loaded memory |" if loaded else ""))
print("|---|---|---|" + "---|" * (2 * len(conditions)) + ("---|---|" if loaded else ""))
for size in sys.argv[2:]:
    for kind in ("history", "narrow"):
        log, n = f"{kind}{size}", lines_of[size]
        floor = lambda name: [float(x) for x in open(name)] if glob.glob(name) else []
        floors, file_floors = floor(f"{log}.floor"), floor(f"{log}.floor.file")
        runs = [median(f"{log}.{y}", 0) for y in ("unchecked", "a75966e")]
        own = next((r for r in runs if r), None)
        if not floors and own is None:
            continue
        ratio = lambda y: f"{paired(f'{log}.{y}'):.2f}" if glob.glob(f"{log}.{y}.0.*.json") else ""
        print(f"| {'real-shaped' if kind == 'history' else 'narrow'} {size[:-1]}M | "
              f"{f'{own / n * 1e9:.0f} ns' if own else ''} | "
              f"{f'{statistics.median(floors):.0f} ns' if floors else ''}, "
              f"{f'{statistics.median(file_floors):.0f} ns' if file_floors else ''} |"
              + "".join(f" {ratio('unchecked' + c)} |" for c, _ in conditions)
              + "".join(f" {ratio('a75966e' + c)} |" for c, _ in conditions)
              + (f" {ratio('unchecked.loaded')} | {ratio('a75966e.loaded')} |" if loaded else ""))
if glob.glob("file_null.0.*.json"):
    print(f"rollorder on the largest real-shaped log into a file / into /dev/null: {paired('file_null'):.2f} (goal <= 1.15)")
if glob.glob("history*.duckdb.0.*.json"):
    print()
    print("| log shaped like a real one | rollorder (one core) / DuckDB (all cores) | rollorder / Polars (all cores, streaming) |")
    print("|---|---|---|")
    for size in sys.argv[2:]:
        cell = lambda peer: f"{paired(f'history{size}.{peer}'):.2f}" if glob.glob(f"history{size}.{peer}.0.*.json") else ""
        print(f"| {size[:-1]}M lines | {cell('duckdb')} | {cell('polars')} |")
p, r, c, s = (median("pipe", i) for i in range(4))
print(f"cat history5m | rollorder -: {ms(p)}; goal rollorder history5m + 1.2 x a copy of the pipe = "
      f"{ms(r)} + 1.2 x {ms(c)} = {ms(r + 1.2 * c)}; the same pipe into sort {ms(s)}, sort / rollorder {s / p:.1f} (goal >= 4)")
t, c = median("quota", 0), median("quota", 1)
print(f"tallyjoin worst case, 1M lines: {ms(t)}, cat {ms(c)}, tallyjoin/cat {paired('quota'):.2f} (goal <= 2)")
t, c = median("merge", 0), median("merge", 1)
print(f"tallyjoin, two 100-line files: {t * 1000:.1f} ms, cat {c * 1000:.1f} ms, tallyjoin/cat {paired('merge'):.2f} (goal <= 2)")
peak = sys.argv[1].strip()
units = {"B": 1, "K": 1e3, "M": 1e6, "G": 1e9}
value = float(peak[:-1]) * units[peak[-1]] if peak and peak[-1] in units else float("nan")
print(f"rollorder peak heap, 1M lines: {peak} = {value / 1e6:.2f} bytes a line (goal <= 18.5), "
      f"{(value - 1048576) / 1e6:.2f} beyond 1 MiB")
PY

gnuplot <<EOF
set terminal pngcairo size 900,540 font ",11"
set output "$source/bench/cost_per_line.png"
set title "Cost a line against the size of a log shaped like a real one (one run of make bench)"
set termoption noenhanced
set logscale x
set xrange [700000:$(( ${lines_of[${sizes##* }]} * 3 / 2 ))]
set xtics ("1M" 1e6, "5M" 5e6, "20M" 2e7, "100M" 1e8)
set xlabel "lines in the log"
set ylabel "ns a line (wall)"
set yrange [0:*]
set key top left
set grid
plot "cost.dat" using 1:4 with linespoints lw 2 title "LC_ALL=C sort -s -k2,2nr -k10,10n (all cores)", \
     "cost.dat" using 1:2 with linespoints lw 2 title "rollorder (one core)", \
     "cost.dat" using 1:3 with linespoints lw 2 title "cat"
EOF
echo "the plot: bench/cost_per_line.png"

if [ -x "$build/bench/scanner_bench" ]; then
    echo
    echo "== the scanner alone"
    "$build/bench/scanner_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(scan|check)_'
fi
