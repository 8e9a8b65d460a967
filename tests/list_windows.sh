#!/usr/bin/env bash
# Every window of the named output's protocol, taken in turn: a run is stopped before each of its
# calls from the output's first open to its last call (the I/O shim's STOP_AT), something acts in
# that window, and the run goes on. No clock decides anything: the run tells its stop through a
# FIFO, and goes on when told through another.
# After each: the output's name leads to the whole old list or the whole list of some run or
# program; a run that ended with 0 has its list there, unless one that came later put its own; a
# run that failed says so and leaves what was there whole; no input changed; no file of a run's is
# left behind; what a reader read meanwhile was one whole list.
# WAY is how the list reaches its file (renamed, named, in_place, in_place_pieces, new,
# new_named, direct: a file with no name left, reached through /proc); SHARE (K/N) takes every Nth window only, from the Kth, so that the parts run side
# by side.
tallyjoin=$(realpath "$1")
rollorder=$(realpath "$2")
io_shim=$(realpath "$3")
way=${4:-renamed}
share=${5:-0/1}
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/stops.sh"

if [ -n "${NO_SHIM:-}" ]; then
    finish
    exit
fi

entry() { record_line "$1" "$2" Val 3.3.0 "killed by a cave troll"; }
{ for i in $(seq 8); do entry "Old$i" $((100 - i)); done; } >old.list
# In place, an old list shorter than the new one has its tail written first, then its head.
entry Short 50 >short.list
{ entry Ann 300; entry Amy 200; } >a1
entry Abe 250 >a2
{ entry Bob 500; entry Bea 400; } >b1
{ entry Ben 450; entry Bud 350; } >b2
printf 'another program'"'"'s\n' >other_file
# What another tool writes into the name as a shell's redirection does, and ranks of it.
{ log_line 900 5; log_line 800 3; } >log
"$rollorder" log >ranked
: >empty
"$tallyjoin" a1 a2 - >list.a 2>/dev/null
"$tallyjoin" b1 b2 - >list.b 2>/dev/null
report_a="$work/a1: selected 2"$'\n'"$work/a2: selected 1"$'\n'
mkdir pristine && cp a1 a2 b1 b2 old.list pristine/
# What tallyjoin, as a reader that takes the lock, gives of each whole list.
for list in old.list short.list list.a; do
    "$tallyjoin" $list empty - >$list.read 2>/dev/null
    "$rollorder" $list >$list.ranked
done

fail() {
    failures=$((failures + 1))
    echo "FAIL: $1"
}

# The way's output, as the run meets it: `out`, the name the runs are given (d/out, its old list,
# and what the way needs), and `view`, where the test reads what it leads to.
way_env=(env LD_PRELOAD="$io_shim")
[[ $way == named || $way == new_named ]] && way_env+=(TMPFILE_ERRNO=95)
# In pieces, each write and read of the old list takes many calls, some of them interrupted, and
# so has windows within it.
[ $way = in_place_pieces ] && way_env+=(IN_PIECES=1)
out=d/out view=d/out
# Each window's case has a folder of its own, so that nothing of one is left for the next, and
# few programs are started for it: the files are written by the shell.
scene=0
setup() {
    scene=$((scene + 1))
    cd "$work" && mkdir -p "scene$scene/d" && cd "scene$scene" || exit 1
    case $way in
    renamed | named) printf '%s' "${text_of[old.list]}" >d/out ;;
    in_place_short) printf '%s' "${text_of[short.list]}" >d/out && ln d/out d/out.link ;;
    in_place*) printf '%s' "${text_of[old.list]}" >d/out && ln d/out d/out.link ;;
    new | new_named) ;;
    direct)
        [ -z "${gone:-}" ] || exec {gone}>&-
        printf '%s' "${text_of[old.list]}" >d/gone && exec {gone}<>d/gone && rm d/gone
        out=/proc/self/fd/$gone view=/proc/$$/fd/$gone
        ;;
    esac
}

# content_of FILE: which whole list FILE holds, in `content`: old, a, b, other, missing, or torn.
# Read by the shell itself, as every check of a window is, so that a window costs few processes.
declare -A text_of
slurp() {
    text=""
    [ ! -e "$1" ] || IFS= read -r -d '' text <"$1"
    return 0
}
for name in old.list short.list list.a list.b other_file ranked old.list.read short.list.read list.a.read \
    old.list.ranked list.a.ranked; do slurp $name && text_of[$name]=$text; done
for name in a1 a2 b1 b2 old.list; do slurp pristine/$name && text_of[pristine/$name]=$text; done
shopt -s dotglob nullglob
content_of() {
    if [ ! -e "$1" ]; then content=missing; return; fi
    slurp "$1"
    case $text in
    "${text_of[old.list]}" | "${text_of[short.list]}") content=old ;;
    "${text_of[list.a]}") content=a ;;
    "${text_of[list.b]}") content=b ;;
    "${text_of[other_file]}") content=other ;;
    "${text_of[ranked]}") content=ranked ;;
    *) content=torn ;;
    esac
}

# The run's calls, as a run with nothing in its way makes them: "N NAME FD ARGUMENT".
setup
# Started as every run of the table is, with the same descriptors, so that it makes the same calls.
launch T "" "${way_env[@]}" STOP_TRACE="$work/trace" "$tallyjoin" "$work/a1" "$work/a2" "$out"
await_end T
cd "$work" || exit 1
mapfile -t calls <trace
first=$(awk -v out="$out" '$2 == "open" && $4 == out { print $1; exit }' trace)
last=${#calls[@]}
# The call that puts the list under the name, after which a change of the name comes later than
# the run: the rename or link onto it, or in place the last look at the name under the lock.
case $way in
in_place*) commit=$(awk '$2 == "fstatat" && $4 == "out" { n = $1 } END { print n }' trace) ;;
direct) commit=$(awk '$2 == "ftruncate" { n = $1 } END { print n }' trace) ;;
*) commit=$(awk '($2 ~ /^(renameat2?|linkat)$/) && $4 == "out" { n = $1 } END { print n }' trace) ;;
esac
# The close of the descriptor the output was first opened by, before it is opened again.
first_closed=$(awk -v first="$first" '$1 > first && $2 == "close" { print $1; exit }' trace)
first_closed=${first_closed:-0}
input_locks=$(awk '$2 == "flock" && $4 == "shared" { n++ } END { print n + 0 }' trace)
# The close of the new file the run made, its lock with it.
new_closed=$(awk '
    made && $2 == "fstat" { fd = $3; made = 0 }
    $2 == "openat" && ($4 == "." || $4 ~ /^\.tallyjoin-/) { made = 1 }
    fd != "" && $2 == "close" && $3 == fd { n = $1 }
    END { print n + 0 }' trace)
# The making of a named new file.
made_at=$(awk '$2 == "openat" && $4 ~ /^\.tallyjoin-/ { print $1; exit }' trace)
made_at=${made_at:-0}
# The run's look at the folder its name is in, which it holds from then on.
held_at=$(awk '$2 == "open" && $4 == "d" { print $1; exit }' trace)
# The run's last look at the name: a file put there later is replaced, as the run had decided.
checked=$(awk '$2 == "fstatat" && $4 == "out" { n = $1 } END { print n + 0 }' trace)
# The windows in which the run holds the output's lock: from its exclusive flock to the close of
# that descriptor; the competing run then stops at its own lock (its flock number lock_turn).
# A new file's own lock (the descriptor looked at right after it is made) is none of the output's.
read -r lock_from lock_to lock_turn < <(awk '
    made && $2 == "fstat" { new[$3] = 1; made = 0 }
    $2 == "openat" && ($4 == "." || $4 ~ /^\.tallyjoin-/) { made = 1 }
    $2 == "flock" { flocks++ }
    !from && $2 == "flock" && $4 == "exclusive" && !($3 in new) { from = $1; fd = $3; turn = flocks }
    from && !to && $2 == "close" && $3 == fd { to = $1 }
    END { print (from ? from : 0), (to ? to : 0), (turn ? turn : 0) }' trace)
if [ -z "$first" ] || [ -z "$commit" ]; then
    fail "$way: the trace of a run shows no open of the output or no step that puts the list there"
    finish
    exit
fi

# check WHY: the window's outcome, from what each actor did: `latest` is the list that must be
# under the name (that of the last actor to put one there, where each run that put its list
# there ended with 0), `allowed` what else may be, where a run failed.
check_outcome() {
    local why=$1 got
    cases=$((cases + 1))
    local bad=""
    content_of "${out_path:-$view}"
    got=$content
    if [ -n "$latest" ]; then
        [ "$got" = "$latest" ] || bad+=" the name holds $got, not $latest;"
    else
        [[ " $allowed " == *" $got "* ]] || bad+=" the name holds $got, not one of: $allowed;"
    fi
    # In place, every name of the file holds what the name does; a file put under the name with a
    # second link takes the list in place too, and so into that link.
    if [[ $way == in_place* ]] && [[ " none reader run TERM INT HUP QUIT PIPE " == *" $act "* ]] && [ -e d/out ]; then
        [ d/out -ef d/out.link ] || bad+=" the list went to another file than the old one's;"
    fi
    if [ $act = link ] && [ "$got" = a ] && [ "$window" -le "$checked" ]; then
        [ d/out -ef linked ] || bad+=" the file put there with a second link was replaced, not written in place;"
    fi
    for input in a1 a2 b1 b2 old.list; do
        slurp "$work/$input"
        [ "$text" = "${text_of[pristine/$input]}" ] || bad+=" input $input changed;"
    done
    local left=(.tallyjoin-* d/.tallyjoin-* d.moved/.tallyjoin-*)
    [ ${#left[@]} = 0 ] || [ "${leftovers_allowed:-}" ] || bad+=" a file of a run's is left: ${left[*]};"
    # Nothing but a removal of the folder or a signal keeps a run from its list: another run, a
    # name changed or taken, a reader, each leaves it a name to write.
    case $act in
    gone | remove | remove_own | TERM | INT | HUP | QUIT | PIPE | KILL) ;;
    *)
        ran A || bad+=" the run failed;"
        [ -z "$started_b" ] || ran B || bad+=" the other run failed;"
        ;;
    esac
    # A run's word: its report where it ended with 0, a message of its own where it failed.
    slurp "$work/.errA"
    # A signal that ends a run by default ends it: held back, it comes once the hold is over, and
    # a run never ends with one held.
    case $act in
    TERM | INT | HUP | QUIT | PIPE | KILL)
        [ "${ended[A]}" = $((128 + $(kill -l $act))) ] || bad+=" SIG$act did not end the run (it ended with ${ended[A]});" ;;
    esac
    case ${ended[A]} in
    0) [ "$text" = "$report_a" ] || bad+=" the run ended with 0 but said: ${text:0:300};" ;;
    12[89] | 1[3-9][0-9]) ;;
    *) [ -n "$text" ] && [ "$text" != "$report_a" ] || bad+=" the run ended with ${ended[A]} and said no why;" ;;
    esac
    if [ -n "$bad" ]; then
        failures=$((failures + 1))
        echo "FAIL: $way: $why (run A ended ${ended[A]:-?}${ended[B]:+, B ${ended[B]}}):$bad"
        echo "  stopped before: ${calls[$((window - 1))]}"
        head -c 400 "$work/.errA" | sed 's/^/  A: /'
        [ -z "${ended[B]:-}" ] || head -c 400 "$work/.errB" | sed 's/^/  B: /'
    fi
}

ran() { [ "${ended[$1]}" = 0 ]; }

# A window before a call on an input (the shared lock taken on each tells their descriptors) is
# the window before the output's next call: nothing of the output happens in between.
declare -A input_call
while read -r n; do input_call[$n]=1; done < <(awk '
    $2 == "flock" && $4 == "shared" { input[$3] = 1 }
    $2 != "open" && ($3 in input) { print $1 }
    $2 == "close" && ($3 in input) { delete input[$3] }' trace)
for ((window = first; window <= last; window++)); do
    [ $((window % ${share#*/})) = "${share%/*}" ] || continue
    [ -z "${input_call[$window]:-}" ] || continue
    holds_lock=""
    [ "$lock_from" -gt 0 ] && [ "$window" -gt "$lock_from" ] && [ "$window" -le "$lock_to" ] && holds_lock=1
    # A new list under its name is locked until the run lets its file go: another run waits for
    # it, at its first lock past its inputs'.
    if [[ $way == new* ]] && [ "$window" -gt "$commit" ] && [ "$window" -le "$new_closed" ]; then
        holds_lock=1 lock_turn=$((input_locks + 1))
    fi
    # A change of the name in this window comes after the run has put its list there.
    late=""
    [ "$window" -gt "$commit" ] && late=1
    case $way in
    new | new_named) before=missing ;;
    *) before=old ;;
    esac
    acts="none run rename link symlink remove aside folder folder_link gone redirect reader ranks TERM INT HUP QUIT PIPE KILL"
    # A named new file's name can be taken from under the run.
    [[ $way == named || $way == new_named ]] && acts+=" remove_own"
    case $way in
    # Within a write in pieces, what can meet the run is a reader or a signal.
    in_place_pieces) acts="none reader TERM INT HUP QUIT PIPE" ;;
    # A program that writes or reads the file without the lock can meet a list half written in
    # place, as the manual says.
    in_place | in_place_short) acts=${acts/redirect /} acts=${acts/ranks /} ;;
    # No name, no lock, nothing held back: only runs and signals meet it.
    direct) acts="none run TERM KILL" ;;
    esac
    for act in $acts; do
        [ $act = KILL ] && [[ $way == in_place* ]] && continue  # in place, only a held signal is waited for
        setup
        out_path=$view latest="" allowed="" leftovers_allowed=""
        unset "ended[B]"
        started_b=""
        launch A "$window" "${way_env[@]}" "$tallyjoin" "$work/a1" "$work/a2" "$out"
        if ! await A; then
            fail "$way: the run never reached its call $window (${calls[$((window - 1))]}): it ended with ${ended[A]}"
            continue
        fi
        reader_saw=""
        case $act in
        none)
            # A new file holds the lock from its making on: once it has the name, a reader that
            # asks for the lock waits until the run has let the file go.
            if [[ $way == new* ]] && [ "$window" -gt "$commit" ] && [ "$window" -le "$new_closed" ]; then
                cases=$((cases + 1))
                ! flock -n -s d/out true || fail "$way: the new list is under the name in the window before ${calls[$((window - 1))]}, but not locked"
            fi
            ;;
        run)
            if [ -n "$holds_lock" ]; then
                launch B "$lock_turn" "${way_env[@]}" STOP_CALL=flock "$tallyjoin" "$work/b1" "$work/b2" "$out"
                await B && go_on B
            else
                launch B "" "${way_env[@]}" "$tallyjoin" "$work/b1" "$work/b2" "$out"
                await_end B
            fi
            started_b=1
            ;;
        rename) printf '%s' "${text_of[other_file]}" >d/.other && mv -f d/.other d/out ;;
        link) printf '%s' "${text_of[other_file]}" >linked && ln linked d/.other && mv -f d/.other d/out ;;
        symlink) printf '%s' "${text_of[other_file]}" >elsewhere && ln -s ../elsewhere d/.other && mv -T d/.other d/out ;;
        folder) mv d d.moved && mkdir d ;;
        folder_link) mv d d.moved && mkdir d.new && ln -s d.new d ;;
        gone) rm -rf d ;;
        remove) rm -f d/out ;;
        aside) [ ! -e d/out ] || mv d/out d/aside ;;
        remove_own) rm -f d/.tallyjoin-* ;;
        redirect) "$rollorder" "$work/log" >d/out ;;
        ranks)
            # The other tool reads the output as its log.
            "$rollorder" d/out >.ranks 2>/dev/null
            if [ $? != 0 ]; then reader_saw=missing
            else
                slurp .ranks
                case $text in
                "${text_of[old.list.ranked]}") reader_saw=old ;;
                "${text_of[list.a.ranked]}") reader_saw=a ;;
                *) reader_saw=torn ;;
                esac
            fi
            ;;
        reader)
            if [[ $way == in_place* ]]; then
                # In place, a reader takes the lock as tallyjoin does, and waits for the run's.
                launch R "" "$tallyjoin" d/out "$work/empty" -
                [ -n "$holds_lock" ] || await_end R
            else
                content_of d/out
                reader_saw=$content
            fi
            ;;
        *) kill -$act "${pid_of[A]}" ;;
        esac
        go_on A
        await_end A
        [ -z "$started_b" ] || await_end B
        # What must be under the name now.
        case $act in
        none | reader | ranks) if ran A; then latest=a; else allowed=$before; fi ;;
        run)
            if [ -n "$holds_lock" ] || [ -n "$late" ]; then
                # B's list came after A's.
                if ran B; then latest=b; elif ran A; then latest=a; else allowed=$before; fi
            else
                if ran A; then latest=a; elif ran B; then latest=b; else allowed=$before; fi
            fi
            ;;
        rename | link | symlink | redirect)
            # In place, the last look at the name under the lock cannot hold off a program that
            # takes no lock: one that renames a file over it later may see the list go into
            # the old file, or the run replace its file after all, where the old file has
            # one link left.
            if [ -n "$late" ] && [[ $way == in_place* ]]; then allowed="a other"
            elif [ -z "$late" ] && ran A; then latest=a
            else latest=other; fi
            [ $act != redirect ] || latest=${latest/other/ranked}
            ;;
        folder | folder_link)
            # The run keeps the folder it found the name in, also where it opens the name again,
            # or takes the new one where it had yet to look: its list is there, and the other
            # folder is as it was.
            out_path=d/out other_path=d.moved/out
            [ "$window" -le "$held_at" ] || out_path=d.moved/out other_path=d/out
            latest=a
            content_of $other_path
            if [ $other_path = d/out ]; then
                [ "$content" = missing ] || fail "$way: the folder replaced in the window before ${calls[$((window - 1))]}: the new one took the list"
            else
                [ "$content" = "$before" ] || fail "$way: the folder replaced in the window before ${calls[$((window - 1))]}: the old one holds $content"
            fi
            ;;
        remove | aside)
            # The name removed, or moved aside with its file: a run that had yet to open it
            # makes it anew; one that has opened it but not yet looked at it under its lock finds
            # it missing, and makes it anew where its file is still named (aside, or a second
            # link in place), but has nowhere to put its list where the file has lost its last
            # name (the run says so); after that look the run goes on as it had decided, and
            # after its list was under the name the removal comes later.
            renamed_away=""
            [[ $way == renamed || $way == named ]] && [ $act = remove ] && renamed_away=1
            if [ -n "$late" ] && [[ $way == in_place* ]]; then allowed="a missing"
            elif [ -n "$late" ]; then latest=missing
            elif [ -n "$renamed_away" ] && [ "$window" -gt "$first" ] && [ "$window" -le "$checked" ]; then
                # Where the run holds the file as it looks, it sees the file has no name left;
                # where it had let go of it, or looked at it just before, the name is merely
                # missing to it, and made anew.
                slurp "$work/.errA"
                cases=$((cases + 1))
                if [ "$window" -lt "$first_closed" ] ||
                    { [ "$window" -gt "$lock_from" ] && [ "$window" -le $((lock_from + 1)) ]; } || ! ran A; then
                    latest=missing
                    [ "$text" = "Output file d/out vanished while it was written"$'\n' ] ||
                        fail "$way: the name removed in the window before ${calls[$((window - 1))]}: the run said ${text:0:200} (exit ${ended[A]})"
                else
                    latest=a
                fi
            else
                latest=a
                ran A || fail "$way: the name $act in the window before ${calls[$((window - 1))]}: the run failed"
            fi
            # What was moved aside keeps what it held, unless the run had already decided on it.
            if [ $act = aside ] && [ "$before" = old ] && [ "$window" -le "$checked" ]; then
                content_of d/aside
                cases=$((cases + 1))
                [ "$content" = old ] || fail "$way: the name moved aside in the window before ${calls[$((window - 1))]}: the file moved aside holds $content"
            fi
            ;;
        remove_own)
            # The named new file's name removed between its making and its rename: the run has no
            # list to put there, says so, and leaves what was there.
            if [ "$window" -gt "$made_at" ] && [ "$window" -le "$commit" ]; then
                allowed=$before
                slurp "$work/.errA"
                cases=$((cases + 1))
                [ "$text" = "Output file d/out vanished while it was written"$'\n' ] ||
                    fail "$way: the run's own new name removed in the window before ${calls[$((window - 1))]}: the run said ${text:0:200} (exit ${ended[A]})"
            else
                latest=a
                ran A || fail "$way: the run's own new name removed in the window before ${calls[$((window - 1))]}: the run failed"
            fi
            ;;
        gone)
            # Removed before the list was under the name, the folder takes no list: the run
            # fails and says so, where it would otherwise end well with its list nowhere.
            allowed=missing
            if [ -z "$late" ]; then
                cases=$((cases + 1))
                slurp "$work/.errA"
                vanished="Output file d/out vanished while it was written"$'\n'
                unopened="Can't open output file d/out: No such file or directory"$'\n'
                # A file it had opened is told as gone; a name it had yet to open, or to take
                # for a new list, as one that cannot be opened.
                if ran A; then
                    fail "$way: the folder removed in the window before ${calls[$((window - 1))]}: the run ended with 0, its list nowhere"
                elif [ "$text" != "$vanished" ] && { [ "$before" = old ] && [ "$window" -gt "$first" ] || [ "$text" != "$unopened" ]; }; then
                    fail "$way: the folder removed in the window before ${calls[$((window - 1))]}: the run said ${text:0:200}"
                fi
            fi
            ;;
        TERM | INT | HUP | QUIT | PIPE | KILL)
            [ $act = KILL ] && leftovers_allowed=1
            if ran A; then latest=a; else allowed="$before a"; fi
            # Written direct, nothing is held back: a run ended while it writes leaves what it got to.
            [ $way != direct ] || ran A || allowed="old a torn"
            ;;
        esac
        if [ $act = reader ] && [[ $way == in_place* ]]; then
            await_end R
            cases=$((cases + 1))
            slurp "$work/.outR"
            [ "$text" = "${text_of[old.list.read]}" ] || [ "$text" = "${text_of[short.list.read]}" ] ||
                [ "$text" = "${text_of[list.a.read]}" ] || fail "$way: a locked reader in the window before ${calls[$((window - 1))]} read neither list whole"
            unset "ended[R]"
        elif [ $act = reader ] || [ $act = ranks ]; then
            cases=$((cases + 1))
            [[ " $before a " == *" $reader_saw "* ]] || fail "$way: a reader in the window before ${calls[$((window - 1))]} read $reader_saw"
        fi
        check_outcome "$act in the window before ${calls[$((window - 1))]}"
    done
done

finish
