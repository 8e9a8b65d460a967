#!/usr/bin/env bash
# The whole suite, through `make test` as a newcomer runs it, round after round on a few cores
# under load: a verdict that hangs on the machine's load, on a race or on the caller's
# descriptors shows here as a round that failed. Each failure is printed with its output; the
# soak fails if any round did.
#   SOAK_ROUNDS (30): how many rounds; SOAK_CORES (0-3): the cores, for taskset; JOBS (15).
#   SOAK_MODE=loaded (the default): beside stress-ng (two CPU workers and one of memory) on the
#     same cores, as root both root's suite in this tree and nobody's from a clone of its last
#     commit that nobody owns, with a home of its own, at once; as another user, that user's.
#   SOAK_MODE=one_core: on one core (SOAK_CORES 0), one test at a time (JOBS 1), as nobody where
#     run as root, with no other load.
set -u
tree=$(realpath "${1:-.}")
mode=${SOAK_MODE:-loaded}
rounds=${SOAK_ROUNDS:-30}
case $mode in
loaded) cores=${SOAK_CORES:-0-3} jobs=${JOBS:-15} ;;
one_core) cores=${SOAK_CORES:-0} jobs=${JOBS:-1} ;;
*) echo "soak: SOAK_MODE is loaded or one_core, not $mode" >&2; exit 2 ;;
esac

private=$(mktemp -d)
chmod 755 "$private"
load=""
rounds_running=()
# Each suite of a round runs in a session of its own, which an interrupted soak ends whole.
trap 'for p in "${rounds_running[@]}" $load; do kill -- -$p; done 2>/dev/null; wait; rm -rf "$private"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The suites: a name, and the command that runs one round of it in its tree.
names=() commands=()
suite() { names+=("$1"); commands+=("$2"); }
if [ "$(id -u)" = 0 ]; then
    git clone -q "$tree" "$private/tree" && chown -R nobody "$private" || exit 1
    as_nobody="cd $private/tree && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=$private"
    [ "$mode" = one_core ] || suite root "cd $tree && taskset -c $cores make --no-print-directory test JOBS=$jobs"
    suite nobody "$as_nobody taskset -c $cores make --no-print-directory test JOBS=$jobs"
else
    suite "$(id -un)" "cd $tree && taskset -c $cores make --no-print-directory test JOBS=$jobs"
fi
# Built before the rounds, so that each round is the suite alone.
for i in "${!commands[@]}"; do
    eval "${commands[i]/ test JOBS=/ build JOBS=}" >"$private/build.log" 2>&1 ||
        { echo "soak: the build for ${names[i]} failed:"; tail -30 "$private/build.log"; exit 1; }
done
if [ "$mode" = loaded ]; then
    setsid taskset -c "$cores" stress-ng --cpu 2 --stream 1 --quiet &
    load=$!
fi

echo "soak: $rounds rounds of ${names[*]} on cores $cores, JOBS=$jobs$([ -z "$load" ] || echo ', beside stress-ng --cpu 2 --stream 1')"
failed=0
for ((round = 1; round <= rounds; round++)); do
    pids=()
    for i in "${!commands[@]}"; do
        setsid bash -c "${commands[i]}" >"$private/${names[i]}.log" 2>&1 &
        pids+=($!)
    done
    rounds_running=("${pids[@]}")
    verdict=""
    for i in "${!commands[@]}"; do
        if wait "${pids[i]}"; then
            verdict+=" ${names[i]} passed;"
        else
            verdict+=" ${names[i]} FAILED;"
            echo "---- round $round, ${names[i]}'s suite failed; its output, passed tests left out:"
            sed -n '/^Test project/,$p' "$private/${names[i]}.log" | grep -vE '^ +Start +[0-9]+:|Test +#[0-9]+: .* Passed '

            echo "----"
        fi
    done
    rounds_running=()
    case $verdict in *FAILED*) failed=$((failed + 1)) ;; esac
    echo "round $round:$verdict $(grep -ho 'Total Test time (real) = *[0-9.]* sec' "$private"/*.log | tr -s ' ' | tr '\n' ' ')"
done
echo "soak: $((rounds - failed)) of $rounds rounds passed"
[ "$failed" = 0 ]
