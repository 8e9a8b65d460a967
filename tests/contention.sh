#!/usr/bin/env bash
# Four writers on one named output for a while, beside a reader that takes the lock: two of them
# replace the list by a rename (root's, the file's owner), two write it in place (nobody's, who
# may write the file but not give it away). Then no run that ended with 0 may have lost its list
# to one that had ended before it began, and no read may have met a list that is not whole.
# As root, by hand (it takes SECONDS, 60 by default): tests/contention.sh build/tallyjoin/tallyjoin
set -u
tallyjoin=$(realpath "$1")
seconds=${2:-60}
[ "$(id -u)" = 0 ] || { echo "contention: needs root, to play both users" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && chmod 755 . && mkdir -m 777 in log shared && : >in/empty || exit 1
line() { printf '3.3.0 %d 1 12 0 340 41 3 8812 1049512 2 Val Hum Fem Law %s,killed by a cave troll\n' "$1" "$2"; }
line 1 Old >shared/out && chmod 666 shared/out
# writer ID: "ID N START END RC SEEN" a run: each run's list is one line that names the run, and
# what the output held right after the run ended.
writer() {
    local id=$1 n=0 start end rc until=$(($(date +%s) + seconds))
    while [ "$(date +%s)" -lt $until ]; do
        n=$((n + 1))
        line $((1000 + n)) "$id-$n" >in/$id
        start=$(date +%s%N)
        "$tallyjoin" in/$id in/empty shared/out 2>/dev/null
        rc=$? end=$(date +%s%N)
        echo "$id $n $start $end $rc $(sed -n '1s/.* Law \([^,]*\),.*/\1/p' shared/out)" >>log/$id
    done
}
reader() {
    local reads=0 torn=0 until=$(($(date +%s) + seconds))
    while [ "$(date +%s)" -lt $until ]; do
        reads=$((reads + 1))
        [ "$("$tallyjoin" shared/out in/empty - 2>/dev/null | grep -c ' Law ')" = 1 ] || torn=$((torn + 1))
    done
    echo "$reads $torn" >log/reader
}
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
export -f writer line
export tallyjoin seconds
writer root1 & writer root2 &
as_nobody bash -c 'writer nobody1' & as_nobody bash -c 'writer nobody2' &
reader
wait
read -r reads torn <log/reader
cat log/root* log/nobody* | awk -v reads="$reads" -v torn="$torn" '
    { start[$1 "-" $2] = $3; end[$1 "-" $2] = $4; rc[$1 "-" $2] = $5; seen[$1 "-" $2] = $6; runs++ }
    END {
        for (run in rc) {
            if (rc[run] != 0) { failed++; continue }
            # The list seen after a run is its own, or that of a run that had not ended before it began.
            if (seen[run] != run && !(seen[run] in end && end[seen[run]] >= start[run])) lost++
        }
        printf "%d runs, %d failed, %d lost a list; %d locked reads, %d not whole\n", runs, failed, lost, reads, torn
        exit failed + lost + torn > 0
    }'
