#!/usr/bin/env bash
# The named output of tallyjoin holds the whole old list or the whole new one at every moment:
# for a reader meanwhile, and after any end of a run (a failed step, a file-size limit, a signal,
# SIGKILL on the renamed way). It is replaced by a new file renamed over it, which gets all the
# old one has, and written in place only where a new file could not be the old one (a second
# link, an owner the run cannot give, a folder it cannot write or that takes no rename). Its name
# is taken once, under a lock every way shares.
# PART is signals_more (every other ending signal at a chosen call), names (the taking of the
# name), links (which links in a folder that others may write are followed), files (what the new
# file keeps, and the folders), pieces (in place under piecewise I/O), readers, waits or steps
# (the rest), so that the parts run side by side; the usual signals, and other runs and programs,
# in every window of each way are list_windows.sh's.
tallyjoin=$(realpath "$1")
io_shim=$(realpath "$2")
part=${3:-all}
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/stops.sh"
. "$(dirname "$0")/locks_seen.sh"

entry() { # NAME SCORE [TEXT]
    record_line "$1" "$2" Val 3.3.0 "${3:-killed by a cave troll}"
}
pad=$(printf 'x%.0s' {1..2000})
# Each name a quota's worth of times, so that no line is refused while the quota table holds
# the list's pairings.
{ for i in $(seq $list_length); do entry "A$((i / quota))" $((10000 - i)) "$pad"; done; } >big1
{ for i in $(seq $list_length); do entry "B$((i / quota))" $((10000 - i)) "$pad"; done; } >big2
{ for i in $(seq 5); do entry "Old$i" $((100 - i)); done; } >old.list
{ for i in $(seq 300); do entry "Long$i" $((9000 - i)) "$pad"; done; } >long_old.list
"$tallyjoin" big1 big2 - >new.list 2>/dev/null
# Input 2 moves on at equal scores, so the inputs take turns from input 2.
new_report="big1: selected $((list_length / 2))"$'\n'"big2: selected $(((list_length + 1) / 2))"$'\n'
: >empty

fail() {
    failures=$((failures + 1))
    echo "FAIL: $1"
}
check() { # WHY CONDITION...: one case, that holds when the condition does
    local why=$1
    shift
    cases=$((cases + 1))
    "$@" || fail "$why"
}
whole() { cmp -s "$1" "${2:-old.list}" || cmp -s "$1" new.list; }
no_leftovers() { [ -z "$(find . -maxdepth 2 -name '.tallyjoin-*')" ]; }
inode() { stat -c %i "$1"; }

# prepare WAY FILE: FILE holds the old list, and is of the kind that takes WAY: renamed, in_place
# (a file with a second link), in_place_longer (the same, its old list longer than the new one),
# named (renamed, where files cannot be made without a name).
old_for() { [ "$1" = in_place_longer ] && echo long_old.list || echo old.list; }
prepare() {
    rm -f "$2" "$2.link"
    cp "$(old_for "$1")" "$2"
    [[ $1 != in_place* ]] || ln "$2" "$2.link"
}
# way_env WAY: the environment that WAY is run with
way_env() { [ "$1" = named ] && echo "TMPFILE_ERRNO=95" || echo "WAY=$1"; }

steps() {
# Each way replaces the list whole; the renamed ways by a new file, in place the old one.
for way in renamed in_place named; do
    prepare $way out
    before=$(inode out)
    if [ $way = named ] && [ -n "${NO_SHIM:-}" ]; then continue; fi
    run env $( [ $way = named ] && echo LD_PRELOAD="$io_shim") $(way_env $way) "$tallyjoin" big1 big2 out
    expect "$way: a whole run" 0 "" "$new_report"
    expect_same "$way: a whole run writes the new list" out new.list
    check "$way: no file of the run's is left" no_leftovers
    if [ $way = in_place ]; then
        check "in place: the file keeps its inode" [ "$(inode out)" = "$before" ]
        expect_same "in place: the other link holds the new list" out.link new.list
    else
        check "$way: the list is a new file" [ "$(inode out)" != "$before" ]
    fi
done

# The mode, owner and group stay; a link stays a link and its final target is replaced, or
# created when the link dangles; a relative link is read from its own folder.
prepare renamed out
chmod 640 out
[ "$(id -u)" != 0 ] || chown 65534:65534 out
want_owner=$(stat -c %u:%g out)
"$tallyjoin" big1 big2 out 2>/dev/null
check "the mode stays" [ "$(stat -c %a out)" = 640 ]
check "the owner and group stay" [ "$(stat -c %u:%g out)" = "$want_owner" ]
mkdir -p sub
prepare renamed sub/target
ln -sfn target sub/link && ln -sfn sub/link chain
run "$tallyjoin" big1 big2 chain
expect "through a chain of links" 0 "" "$new_report"
check "through a chain of links, both links stay" test -L chain -a -L sub/link
expect_same "through a chain of links, the final target holds the new list" sub/target new.list
rm -f sub/target
run "$tallyjoin" big1 big2 chain
expect "through links that dangle" 0 "" "$new_report"
expect_same "through links that dangle, their target is created" sub/target new.list
# As many links as the system follows (40), each to the next, every one of them followed.
rm -f chained
for i in $(seq 39); do ln -sfn chain$i chain$((i - 1)); done
ln -sfn chained chain39
run "$tallyjoin" big1 big2 chain0
expect "through a chain of 40 links that dangle" 0 "" "$new_report"
expect_same "through a chain of 40 links that dangle, their target is created" chained new.list
umask 022
rm -f created && "$tallyjoin" big1 big2 created 2>/dev/null
check "a new output has the mode the umask gives" [ "$(stat -c %a created)" = 644 ]
if [ -z "${NO_SHIM:-}" ]; then
    rm -f created && env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 "$tallyjoin" big1 big2 created 2>/dev/null
    check "a new output by a named new file has the mode the umask gives" [ "$(stat -c %a created)" = 644 ]
    # A file system that cannot rename without replacing (EINVAL), or a kernel without such a
    # rename (ENOSYS), takes the name by a link.
    for error in 22 38; do
        rm -f created
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 FAIL_CALL=rename FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error \
            "$tallyjoin" big1 big2 created
        expect "a new output where no rename can refuse to replace (errno $error)" 0 "" "$new_report"
        check "a new output where no rename can refuse to replace (errno $error): the list, nothing left" \
            eval 'cmp -s created new.list && no_leftovers'
    done
    # A file system that makes no file without a name says so in one of three ways (older kernels
    # say EISDIR or EINVAL): the list goes into a named new file, for a replaced and a new output
    # alike. Another error is the folder's: the replaced output is written in place, the new one
    # fails.
    for error in 95 21 22; do  # EOPNOTSUPP, EISDIR, EINVAL
        prepare renamed out && rm -f created
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=$error "$tallyjoin" big1 big2 out
        expect "no file without a name (errno $error)" 0 "" "$new_report"
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=$error "$tallyjoin" big1 big2 created
        expect "no file without a name (errno $error), a new output" 0 "" "$new_report"
        check "no file without a name (errno $error): a new file, both lists new, nothing left" \
            eval '[ "$(inode out)" != "$before" ] && cmp -s out new.list && cmp -s created new.list && no_leftovers'
    done
    prepare renamed out && rm -f created
    before=$(inode out)
    run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=13 "$tallyjoin" big1 big2 out
    expect "a folder that refuses a file without a name (EACCES)" 0 "" "$new_report"
    check "a folder that refuses a file without a name (EACCES): in place" eval '[ "$(inode out)" = "$before" ] && cmp -s out new.list'
    run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=13 "$tallyjoin" big1 big2 created
    expect "a folder that refuses a file without a name (EACCES), a new output" 4 "" $'Can\'t write output file created: Permission denied\n'
    check "a folder that refuses a file without a name (EACCES), a new output: nothing made" eval '[ ! -e created ] && no_leftovers'
    # Any other failure to make the new file is the run's, told with its own reason: not taken
    # for a folder the run cannot write, nor for an old list it cannot read.
    for failure in "24 Too many open files" "28 No space left on device" "5 Input/output error"; do
        prepare renamed out
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=${failure%% *} "$tallyjoin" big1 big2 out
        expect "no new file to be had (${failure#* })" 4 "" "Can't write output file out: ${failure#* }"$'\n'
        expect_same "no new file to be had (${failure#* }): the old list stays" out old.list
    done
fi
# A file with no name left, reached through /proc by a descriptor the caller holds, takes the
# list as it is, cut to its length: no tail of a longer old list stays.
cp long_old.list gone && exec {gone}<>gone && rm gone
run "$tallyjoin" big1 big2 /proc/self/fd/$gone
expect "a file with no name left" 0 "" "$new_report"
check "a file with no name left takes the list, and only it" cmp -s /proc/self/fd/$gone new.list
exec {gone}>&-
# One that has its name is replaced through it, also where its path is longer than the size such
# a link tells (64 bytes, whatever the path) and the room read for it first.
far=$(printf 'p%.0s' {1..200})/$(printf 'q%.0s' {1..200})
mkdir -p "$far" && cp old.list "$far/out"
exec {held}<"$far/out"
run "$tallyjoin" big1 big2 /proc/self/fd/$held
expect "a file with a long path reached through /proc" 0 "" "$new_report"
expect_same "a file with a long path reached through /proc: its name holds the new list" "$far/out" new.list
expect_same "a file with a long path reached through /proc: the old file is left as it was" /proc/self/fd/$held old.list
exec {held}<&-
rm -rf "${far%%/*}"
ln -s /proc/self/fd/1 own_stdout  # never the machine's /dev/stdout, which a mistaken removal would take
"$tallyjoin" big1 big2 own_stdout 2>/dev/null | cat >piped
expect_same "an output that is the standard output pipe by its name" piped new.list

# Where a new file could not be the old one, the list is written in place.
[ "$(id -u)" != 0 ] || run run_unprivileged "$tallyjoin" --version
if [ -e "$work/.skipped" ]; then
    rm -f "$work/.skipped"
    skip "the ways a user other than the file's owner takes (nobody cannot start the program from $work)"
elif [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    mkdir -p locked_folder && chmod 755 locked_folder
    prepare renamed locked_folder/out && chown 65534 locked_folder/out
    before=$(inode locked_folder/out)
    run run_unprivileged "$tallyjoin" big1 big2 locked_folder/out
    expect "a folder the user cannot write" 0 "" "$new_report"
    expect_same "a folder the user cannot write: written in place" locked_folder/out new.list
    check "a folder the user cannot write: the same file" [ "$(inode locked_folder/out)" = "$before" ]
    mkdir -p open_folder && chmod 777 open_folder
    prepare renamed open_folder/out && chmod 666 open_folder/out
    before=$(inode open_folder/out)
    run run_unprivileged "$tallyjoin" big1 big2 open_folder/out
    expect "another user's file" 0 "" "$new_report"
    check "another user's file stays theirs" [ "$(inode open_folder/out):$(stat -c %u open_folder/out)" = "$before:0" ]
    expect_same "another user's file holds the new list" open_folder/out new.list
    prepare in_place open_folder/unreadable && chmod 222 open_folder/unreadable && chown 65534 open_folder/unreadable
    run run_unprivileged "$tallyjoin" big1 big2 open_folder/unreadable
    expect "in place, a file the user may write but not read back" 4 "" \
        $'Can\'t read output file open_folder/unreadable to keep its old list: Permission denied\n'
else
    skip "the ways a user other than the file's owner takes (they need root to play both)"
fi
prepare renamed out
if [ -n "${NO_FILE_ATTRIBUTES:-}" ]; then
    skip "extended attributes carried onto a new file (a build without libattr and libacl)"
elif python3 -c 'import os; os.setxattr("out", "user.kept", b"1")' 2>/dev/null; then
    before=$(inode out)
    "$tallyjoin" big1 big2 out 2>/dev/null
    check "a file with extended attributes is replaced by a new one" [ "$(inode out)" != "$before" ]
    check "extended attributes stay" [ "$(python3 -c 'import os; print(os.getxattr("out", "user.kept").decode())')" = 1 ]
    # More names than a first look at them holds, all carried.
    python3 -c 'import os; [os.setxattr("out", "user.%s%d" % ("n" * 60, i), b"v") for i in range(30)]'
    "$tallyjoin" big1 big2 out 2>/dev/null
    check "many extended attributes stay" [ "$(python3 -c 'import os; print(len(os.listxattr("out")))')" = 31 ]
    # An attribute the run may not set keeps the old file: the list goes in place.
    if [ -z "${NO_SHIM:-}" ]; then
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" FAIL_CALL=fsetxattr FAIL_CALL_AT=1 FAIL_CALL_ERRNO=1 "$tallyjoin" big1 big2 out
        expect "an attribute the run may not set" 0 "" "$new_report"
        check "an attribute the run may not set: in place, the attributes kept" \
            [ "$(inode out):$(python3 -c 'import os; print(len(os.listxattr("out")))')" = "$before:31" ]
        check "an attribute the run may not set: nothing left" no_leftovers
    fi
    expect_same "extended attributes stay, and the list is new" out new.list
else
    skip "extended attributes (this file system takes none, or there is no python3)"
fi

# A name that cannot be renamed over (a file mounted on its own, as into a container, or a folder
# that refuses it) takes the list in place.
if [ -z "${NO_SHIM:-}" ]; then
    for error in 1 16 18; do  # EPERM, EBUSY, EXDEV
        prepare renamed out
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" FAIL_CALL=rename FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error "$tallyjoin" big1 big2 out
        expect "a rename refused with errno $error" 0 "" "$new_report"
        expect_same "a rename refused with errno $error: the list in place" out new.list
        check "a rename refused with errno $error: the same file, and no file of the run's left" \
            [ "$(inode out):$(find . -maxdepth 1 -name '.tallyjoin-*' | wc -l)" = "$before:0" ]
    done
fi

# A folder whose file system syncs no folders (EINVAL) is no failure: the list is there.
if [ -z "${NO_SHIM:-}" ]; then
    prepare renamed out
    run env LD_PRELOAD="$io_shim" FAIL_CALL=fsync FAIL_CALL_AT=2 FAIL_CALL_ERRNO=22 "$tallyjoin" big1 big2 out
    expect "a folder that cannot be synced (EINVAL)" 0 "" "$new_report"
    expect_same "a folder that cannot be synced (EINVAL): the new list" out new.list
fi

# A file-size limit fails the write, which is told and undone; nothing is created.
for way in renamed in_place; do
    prepare $way out
    (ulimit -f 100; exec "$tallyjoin" big1 big2 out) >"$work/.out" 2>"$work/.err"; rc=$?
    expect "$way: a file-size limit" 4 "" $'Can\'t write output file out: File too large\n'
    expect_same "$way: a file-size limit leaves the old list" out old.list
    check "$way: a file-size limit leaves no file of the run's" no_leftovers
done
rm -f fresh
(ulimit -f 100; exec "$tallyjoin" big1 big2 fresh) >"$work/.out" 2>"$work/.err"; rc=$?
expect "a file-size limit, a new output" 4 "" $'Can\'t write output file fresh: File too large\n'
check "a file-size limit creates nothing" [ ! -e fresh ]
(ulimit -f 100; exec "$tallyjoin" big1 big2) >limited 2>"$work/.err"; rc=$?; : >"$work/.out"
expect "standard output past the file-size limit" 4 "" $'Can\'t write standard output: File too large\n'

# Every step of the write made to fail, in turn, on every way: the failure is told, and the
# old list stays; a new output is not made (fresh: a file without a name linked onto its name,
# fresh_named: a named one renamed onto it), or, written under the name itself in a folder that
# takes no rename (under_name, as root), left empty. Only the folder's sync comes after the name
# is given: then the new list is there, and the failure is told all the same, since the name may
# not outlast a power loss. Each way makes its steps, the syncs among them, as many times as the
# table says (fchown only as root, where the old file is given another owner first).
declare -A steps_of=(
    [renamed]="write 1 pwrite 0 pread 0 fsync 2 fdatasync 0 ftruncate 0 fchown 1 fchmod 1 linkat 1 rename 1"
    [named]="write 1 pwrite 0 pread 0 fsync 2 fdatasync 0 ftruncate 0 fchown 1 fchmod 1 linkat 0 rename 1"
    [in_place]="write 0 pwrite 2 pread 1 fsync 0 fdatasync 2 ftruncate 0 fchown 0 fchmod 0 linkat 0 rename 0"
    [in_place_longer]="write 0 pwrite 1 pread 1 fsync 0 fdatasync 1 ftruncate 1 fchown 0 fchmod 0 linkat 0 rename 0"
    [fresh]="write 1 pwrite 0 pread 0 fsync 2 fdatasync 0 ftruncate 0 fchown 0 fchmod 1 linkat 1 rename 0"
    [fresh_named]="write 1 pwrite 0 pread 0 fsync 2 fdatasync 0 ftruncate 0 fchown 0 fchmod 1 linkat 0 rename 1"
    [under_name]="write 1 pwrite 0 pread 0 fsync 2 fdatasync 0 ftruncate 0 fchown 0 fchmod 1 linkat 0 rename 0")
sweep_ways="renamed in_place in_place_longer named fresh fresh_named"
mkdir -p under
if [ -n "${NO_SHIM:-}" ]; then
    :
elif [ "$(id -u)" = 0 ] && chattr +a under 2>/dev/null; then
    sweep_ways+=" under_name"
else
    skip "the fault sweep of a new output written under its own name (chattr +a needs root and a file system that keeps the flag)"
fi
# sweep_prepare WAY: the output of WAY as a run finds it
sweep_prepare() {
    case $1 in
    fresh*) rm -f out ;;
    under_name) chattr -a under && rm -f under/out && chattr +a under ;;
    *) prepare $1 out
        [ "$(id -u)" != 0 ] || [[ $1 == in_place* ]] || chown 65534 out ;;  # so that fchown is made
    esac
}
# sweep_kept WAY TARGET: TARGET is as a failed run of WAY must leave it
sweep_kept() {
    case $1 in
    fresh*) [ ! -e "$2" ] ;;
    under_name) [ -f "$2" ] && [ ! -s "$2" ] ;;
    *) cmp -s "$2" "$(old_for $1)" && { [[ $1 != in_place* ]] || cmp -s "$2.link" "$(old_for $1)"; } ;;
    esac
}
sweep_env() { case $1 in fresh_named | under_name) echo TMPFILE_ERRNO=95 ;; *) way_env $1 ;; esac; }
if [ -z "${NO_SHIM:-}" ]; then
    for way in $sweep_ways; do
        target=out && [ $way != under_name ] || target=under/out
        set -- ${steps_of[$way]}
        while [ $# -gt 0 ]; do
            call=$1 want=$2
            shift 2
            [ "$call" != fchown ] || [ "$(id -u)" = 0 ] || want=0
            for ((n = 1; n < 20; n++)); do
                sweep_prepare $way
                rm -f .mark
                env LD_PRELOAD="$io_shim" $(sweep_env $way) FAIL_CALL=$call FAIL_CALL_AT=$n FAIL_CALL_MARK="$work/.mark" \
                    "$tallyjoin" big1 big2 $target >"$work/.out" 2>"$work/.err"
                rc=$?
                [ -e .mark ] || break
                cases=$((cases + 1))
                bad=""
                [ "$rc" = 4 ] || bad+=" exit $rc;"
                if [[ $way != in_place* ]] && [ $call = fsync ] && [ $n = 2 ]; then
                    grep -qx "Output file $target holds the new list, but its folder could not be synced: Input/output error" .err ||
                        bad+=" message $(head -c 80 .err);"
                    cmp -s $target new.list || bad+=" not the new list;"
                else
                    grep -qx "Can't write output file $target: Input/output error" .err || bad+=" message $(head -c 80 .err);"
                    sweep_kept $way $target || bad+=" not as it was before the run;"
                fi
                no_leftovers || bad+=" a file left;"
                [ -z "$bad" ] || fail "$way: $call $n made to fail:$bad"
            done
            check "$way: $call made $((n - 1)) times, not $want" [ $((n - 1)) = "$want" ]
        done
        # A disk that fills: the write that reaches the end is cut short, those after fail. In
        # place, a list that needs no more room than the old one is written all the same.
        for room in 1 4096 100000 $(($(wc -c <new.list) - 1)); do
            sweep_prepare $way
            run env LD_PRELOAD="$io_shim" $(sweep_env $way) FULL_AFTER=$room "$tallyjoin" big1 big2 $target
            if [ $rc = 0 ] && [[ $way == in_place* ]]; then
                expect "$way: a disk full after $room bytes, the list written over the old" 0 "" "$new_report"
                expect_same "$way: a disk full after $room bytes, the list written over the old" out new.list
                continue
            fi
            expect "$way: a disk full after $room bytes" 4 "" "Can't write output file $target: No space left on device"$'\n'
            check "$way: a disk full after $room bytes leaves the output as it was before the run" sweep_kept $way $target
            check "$way: a disk full after $room bytes leaves no file of the run's" no_leftovers
        done
    done
fi
chattr -a under 2>/dev/null

}

readers() {
# A reader meanwhile reads one list or the other: the shell's own read beside renamed runs,
# tallyjoin (which takes a shared lock on what it reads) beside runs in place. The writes are
# slowed where the shim can be preloaded, so that a list torn for a moment would be seen.
head -n 40 big1 >few && "$tallyjoin" few few - >few.list 2>/dev/null
head -n 93 big2 >more && "$tallyjoin" more more - >more.list 2>/dev/null
IFS= read -r -d '' few_text <few.list
IFS= read -r -d '' more_text <more.list
slowed=()
[ -n "${NO_SHIM:-}" ] || slowed=(env LD_PRELOAD="$io_shim" WRITE_DELAY_MS=2)
for way in renamed in_place; do
    rm -f shared shared.link && cp few.list shared
    [ $way = renamed ] || ln shared shared.link
    (for _ in $(seq 40); do "${slowed[@]}" "$tallyjoin" few few shared; "${slowed[@]}" "$tallyjoin" more more shared; done) 2>/dev/null &
    writer=$!
    seen=0 torn=0
    while kill -0 $writer 2>/dev/null; do
        if [ $way = renamed ]; then
            IFS= read -r -d '' snapshot <shared
        else
            IFS= read -r -d '' snapshot < <("$tallyjoin" shared empty - 2>/dev/null)
        fi
        seen=$((seen + 1))
        [ "$snapshot" = "$few_text" ] || [ "$snapshot" = "$more_text" ] || torn=$((torn + 1))
    done
    wait $writer
    check "$way: of $seen reads meanwhile, $torn were neither list" [ $torn = 0 ]
done
}

waits() {
# A run never removes a list that another run wrote: run A, stopped at its first read of an input,
# the output's name seen missing, ends by a signal once run B has written the output whole.
if [ -z "${NO_SHIM:-}" ]; then
    rm -f race.lst
    launch A 1 env LD_PRELOAD="$io_shim" STOP_CALL=read "$tallyjoin" big1 big2 race.lst
    await A && "$tallyjoin" big1 big2 race.lst 2>/dev/null && kill -TERM "${pid_of[A]}"
    await_end A
    expect_same "a run stopped after another wrote the output leaves that list" race.lst new.list
else
    skip "runs stopped at a call of theirs (the I/O shim stops them)"
fi

# A signal the caller set to be ignored (nohup, trap '' HUP) stays ignored, also where the new
# list's file has a name that the ending signals would remove.
if [ -z "${NO_SHIM:-}" ]; then
    head -n 5 big2 >small
    "$tallyjoin" big1 small - >small.list 2>/dev/null
    for signal in HUP INT TERM; do
        # Sent while the run is stopped at its first read of an input.
        rm -f ignored
        launch ignoring 1 bash -c 'trap "" $0; exec "$@"' $signal \
            env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 STOP_CALL=read "$tallyjoin" big1 small ignored
        await ignoring && kill -$signal "${pid_of[ignoring]}" && go_on ignoring
        await_end ignoring
        check "SIG$signal set to be ignored stays ignored" [ "${ended[ignoring]}" = 0 ]
        expect_same "SIG$signal set to be ignored stays ignored: the list is written" ignored small.list
        # The same signal as the named new file is written, while the others would remove it.
        prepare renamed out
        (trap '' $signal; exec env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 SIGNAL_CALL=write SIGNAL_CALL_AT=1 \
            SIGNAL_CALL_SIGNAL=$(kill -l $signal) "$tallyjoin" big1 big2 out) 2>/dev/null
        check "SIG$signal set to be ignored, as the named new file is written, stays ignored" [ $? = 0 ]
        expect_same "SIG$signal set to be ignored, as the named new file is written: the list is written" out new.list
    done
fi

# The wait for another run's lock, and a FIFO output's wait for its reader and for room, stay
# open to Ctrl-C: the run ends while the lock is still held, or the reader still away. Each run
# is stopped at the call that would wait (its exclusive flock, the open of the output, its first
# write there), and is sent SIGINT once let go on: it cannot get past that call meanwhile.
if [ -n "${NO_SHIM:-}" ] || ! command -v flock >/dev/null; then
    skip "Ctrl-C in the waits for a lock and a FIFO's reader (the I/O shim stops the run, the flock command holds the lock)"
else
    # The shell starts its jobs with SIGINT ignored; the run gets it back.
    interruptible=(env --default-signal=INT LD_PRELOAD="$io_shim")
    prepare renamed out
    env LD_PRELOAD="$io_shim" STOP_TRACE="$work/lock.trace" "$tallyjoin" big1 big2 out 2>/dev/null
    lock_turn=$(awk '$2 == "flock" { flocks++ } $4 == "exclusive" { print flocks; exit }' lock.trace)
    rm lock.trace
    prepare in_place out
    rm -f out.link2 && ln out out.link2  # still in place once the name has moved on
    launch interrupted "$lock_turn" "${interruptible[@]}" STOP_CALL=flock "$tallyjoin" big1 big2 out
    await interrupted && exec {lock}<out && flock -x $lock && go_on interrupted
    kill -INT "${pid_of[interrupted]}"
    await_end interrupted
    check "Ctrl-C while another holds the lock ends the run" [ "${ended[interrupted]}" = 130 ]
    exec {lock}<&-
    expect_same "Ctrl-C while another holds the lock leaves the old list" out old.list
    # The output's open is the run's third, after its inputs'.
    rm -f fifo_out && mkfifo fifo_out
    launch interrupted 3 "${interruptible[@]}" STOP_CALL=open "$tallyjoin" big1 big2 fifo_out
    await interrupted && go_on interrupted && kill -INT "${pid_of[interrupted]}"
    await_end interrupted
    check "Ctrl-C while a FIFO output has no reader ends the run" [ "${ended[interrupted]}" = 130 ]
    exec {idle_reader}<>fifo_out
    launch interrupted 1 "${interruptible[@]}" STOP_CALL=write "$tallyjoin" big1 big2 fifo_out
    await interrupted && go_on interrupted && kill -INT "${pid_of[interrupted]}"
    await_end interrupted
    check "Ctrl-C while a FIFO output's reader does not read ends the run" [ "${ended[interrupted]}" = 130 ]
    exec {idle_reader}<&-
fi
}

names() {
# A missing name that turns into a link to an input before the links are followed is opened
# again, as the input it now leads to, and refused.
if [ -z "${NO_SHIM:-}" ]; then
    cp big2 big2.kept && rm -f swapped
    run env LD_PRELOAD="$io_shim" LINK_WHEN_MISSING=1 LINK_PATH=swapped LINK_TO=big2 "$tallyjoin" big1 big2 swapped
    expect "a missing name that becomes a link to an input" 4 "" $'Output file swapped is input file big2\n'
    expect_same "a missing name that becomes a link to an input leaves it whole" big2 big2.kept
    # So is one that becomes a link loop, a chain of more links than the system follows (it and
    # 40 more), or a link to a folder's name (ending in a slash): refused with the system's reason,
    # and nothing made.
    ln -sfn loop_b loop_a && ln -sfn loop_a loop_b
    for i in $(seq 39); do ln -sfn link_chain$i link_chain$((i - 1)); done
    ln -sfn chain_end link_chain39
    mkdir -p a_folder
    for case in "loop_a:Too many levels of symbolic links" "link_chain0:Too many levels of symbolic links" \
        "a_folder/:Is a directory"; do
        to=${case%%:*} reason=${case#*:}
        rm -f swapped
        run env LD_PRELOAD="$io_shim" LINK_WHEN_MISSING=1 LINK_PATH=swapped LINK_TO=$to "$tallyjoin" big1 big2 swapped
        expect "a missing name that becomes a link to $to" 4 "" "Can't open output file swapped: $reason"$'\n'
        check "a missing name that becomes a link to $to: nothing made" \
            eval '[ ! -e chain_end ] && [ -z "$(ls -A a_folder)" ] && no_leftovers'
    done
    # A look-up that fails for another reason than a missing name ends the run with it: a
    # dangling link is not taken for a missing name.
    rm -f dangling && ln -s nowhere dangling
    run env LD_PRELOAD="$io_shim" FAIL_LOOKUP=dangling "$tallyjoin" big1 big2 dangling
    expect "a failing look-up of the output" 4 "" $'Can\'t open output file dangling: Input/output error\n'
    check "a failing look-up of the output leaves the link" eval '[ -L dangling ] && [ ! -e nowhere ]'
    # Each look-up of the name made to fail in turn, on every way: the two as it is opened and
    # the one under the lock; the run ends with its reason, the old list kept (a new name not
    # made), nothing left.
    for way in renamed in_place named fresh; do
        for ((n = 1; n < 10; n++)); do
            if [ $way = fresh ]; then rm -f out; else prepare $way out; fi
            rm -f .mark
            run env LD_PRELOAD="$io_shim" $(way_env $way) FAIL_CALL=fstatat FAIL_CALL_AT=$n FAIL_CALL_MARK="$work/.mark" \
                "$tallyjoin" big1 big2 out
            [ -e .mark ] || break
            step=open && [ $n -le 2 ] || step=write
            expect "$way: look-up $n of the output's name failing" 4 "" "Can't $step output file out: Input/output error"$'\n'
            check "$way: look-up $n of the output's name failing: the old list, nothing left" \
                eval '{ [ $way = fresh ] && [ ! -e out ] || cmp -s out old.list; } && no_leftovers'
        done
        want=3 && [ $way != fresh ] || want=2
        check "$way: the output's name looked up $((n - 1)) times, not $want" [ $((n - 1)) = $want ]
    done
    rm -f out.link
    # A name that another program gives to another file as the run opens it (before the first or
    # the second look-up of it, or before it is opened again for reading too) is taken again:
    # the list goes into the file it holds now, with that file's mode, and the old file is left
    # alone. One replaced at every look-up, or every open, never settles: the run ends with EAGAIN;
    # so does one replaced each time it is opened again (the second open of each try), and one
    # replaced at every look-up under the lock (the third of each try), as the list would be written.
    for case in "SWAP_ON_LOOKUP=1:before its first look-up" "SWAP_ON_LOOKUP=2:before its second look-up" \
        "SWAP_ON_OPEN=2:before it is opened again" "SWAP_ON_LOOKUP=0:at every look-up" "SWAP_ON_OPEN=0:at every open" \
        "SWAP_ON_LOOKUP=3 SWAP_EVERY=3:at every look-up under the lock" "SWAP_ON_OPEN=2 SWAP_EVERY=2:each time it is opened again"; do
        swap=${case%%:*} why="an output name replaced ${case#*:}"
        prepare renamed out && chmod 600 out
        exec {held}<out
        run env LD_PRELOAD="$io_shim" SWAP_PATH=out $swap "$tallyjoin" big1 big2 out
        if [[ $swap == *=0 || $swap == *EVERY* ]]; then
            step=open && [[ $swap != *LOOKUP*EVERY* ]] || step=write
            expect "$why" 4 "" "Can't $step output file out: Resource temporarily unavailable"$'\n'
            expect_file "$why: the other program's file is left" out $'another run\'s\n'
        else
            expect "$why" 0 "" "$new_report"
            expect_same "$why: the file the name holds now has the new list" out new.list
            check "$why: the new list has the mode of the file the name holds now, not the old one's" \
                [ "$(stat -c %a out)" = "$(printf %o $((0644 & ~0$(umask))))" ]
        fi
        expect_same "$why: the old file is left alone" /proc/self/fd/$held old.list
        check "$why: nothing left" no_leftovers
        exec {held}<&-
    done
    # So does a read of a link's target on the way that fails.
    prepare renamed target && rm -f link && ln -s target link
    run env LD_PRELOAD="$io_shim" FAIL_CALL=readlinkat FAIL_CALL_AT=1 "$tallyjoin" big1 big2 link
    expect "a failing read of the output link's target" 4 "" $'Can\'t open output file link: Input/output error\n'
    check "a failing read of the output link's target leaves the link and the old list" \
        eval '[ "$(readlink link)" = target ] && cmp -s target old.list && no_leftovers'
    # A link to nothing leads nowhere, as the system says of it.
    run env LD_PRELOAD="$io_shim" EMPTY_LINKS=1 "$tallyjoin" big1 big2 link
    expect "an output link to nothing" 4 "" $'Can\'t open output file link: No such file or directory\n'
    check "an output link to nothing: the link and its target left as they were" \
        eval '[ "$(readlink link)" = target ] && cmp -s target old.list && no_leftovers'
    # A link that is no link by the time its target is read (EINVAL), or is gone (ENOENT), is a
    # name that changed under the run: it is looked at again.
    for error in 22 2; do
        prepare renamed target && rm -f link && ln -s target link
        run env LD_PRELOAD="$io_shim" FAIL_CALL=readlinkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error "$tallyjoin" big1 big2 link
        expect "an output link that changed as its target was read (errno $error)" 0 "" "$new_report"
        check "an output link that changed as its target was read (errno $error): the link kept, its target new" \
            eval '[ "$(readlink link)" = target ] && cmp -s target new.list && no_leftovers'
        # It is looked at again where it is, not taken again from the start: five look-ups of
        # names in all, one more than without the change, told by a signal raised at the fifth
        # and none at the sixth.
        for n in 5 6; do
            prepare renamed target
            run env LD_PRELOAD="$io_shim" FAIL_CALL=readlinkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error \
                SIGNAL_CALL=fstatat SIGNAL_CALL_AT=$n SIGNAL_CALL_SIGNAL=15 "$tallyjoin" big1 big2 link
            want=143:made && [ $n = 5 ] || want="0:not made"
            check "an output link that changed as its target was read (errno $error): look-up $n ${want#*:}" \
                [ "$rc" = "${want%%:*}" ]
        done
    done
fi

# A missing name that another file takes while the run merges (stopped at its first read) is
# that file's now: it is replaced as any other, under its lock; by both ways of giving a new file
# its name.
if [ -z "${NO_SHIM:-}" ] && command -v flock >/dev/null; then
    head -n 5 big2 >small
    "$tallyjoin" big1 small - >small.list 2>/dev/null
    for way in renamed named; do
        rm -f taken
        launch taking 1 env LD_PRELOAD="$io_shim" $(way_env $way) STOP_CALL=read "$tallyjoin" big1 small taken
        await taking
        cp old.list taken
        exec {lock}<taken
        flock -x $lock
        go_on taking
        check "$way: a missing name taken meanwhile: its lock is waited for" \
            eval 'lock_seen awaited "${pid_of[taking]}" taken && cmp -s taken old.list'
        exec {lock}<&-
        await_end taking
        check "$way: a missing name taken meanwhile: the run ends well" [ "${ended[taking]}" = 0 ]
        expect_same "$way: a missing name taken meanwhile holds the new list" taken small.list
    done
else
    skip "a missing name taken meanwhile (the I/O shim and the flock command)"
fi

# An output path a little under the system's limit: every step is relative to its folder.
long=.
while [ ${#long} -lt 3800 ]; do long+=/$(printf 'd%.0s' {1..200}); done
mkdir -p "$long"
name=$long/$(printf 'o%.0s' $(seq $((4000 - ${#long}))))
cp old.list "$name"
run "$tallyjoin" big1 big2 "$name"
expect "an output path of ${#name} bytes" 0 "" "$new_report"
expect_same "an output path of ${#name} bytes holds the new list" "$name" new.list
rm -rf ./ddddd*

# The lock is taken by every way, and the name checked under it: a run that waits for the lock
# while the name is given to another file (as a renamed run does) writes into that file. Each run
# is stopped right before it asks for the output's lock (STOP_CALL=flock, at the exclusive one of
# a trace), then the test takes the lock (after the run is started, which so holds none of it)
# and lets it go on: the name changes before its wait can end.
if [ -n "${NO_SHIM:-}" ] || ! command -v flock >/dev/null; then
    skip "a run that waits for the output's lock (the I/O shim stops it, the flock command holds the lock)"
else
    head -n 30 big1 >few && "$tallyjoin" few few - >few.list 2>/dev/null
    prepare renamed out
    env LD_PRELOAD="$io_shim" STOP_TRACE="$work/lock.trace" "$tallyjoin" few few out 2>/dev/null
    lock_turn=$(awk '$2 == "flock" { flocks++ } $4 == "exclusive" { print flocks; exit }' lock.trace)
    rm lock.trace
    at_lock=(env LD_PRELOAD="$io_shim" STOP_CALL=flock)
    prepare in_place out
    rm -f out.link2 && ln out out.link2  # still in place once the name has moved on
    launch waiting "$lock_turn" "${at_lock[@]}" "$tallyjoin" few few out
    await waiting && exec {lock}<out && flock -x $lock && go_on waiting
    cp new.list replacement && mv replacement out
    exec {lock}<&-
    await_end waiting
    check "a run that waited for the lock while the name moved ends well" [ "${ended[waiting]}" = 0 ]
    expect_same "a run that waited for the lock while the name moved writes the file the name holds now" out few.list
    expect_same "a run that waited for the lock while the name moved leaves the old file alone" out.link old.list
    # The way is chosen by the file as it is once the lock is taken: a second link made meanwhile
    # takes the list in place, into both.
    prepare renamed out
    before=$(inode out)
    launch waiting "$lock_turn" "${at_lock[@]}" "$tallyjoin" few few out
    await waiting && exec {lock}<out && flock -x $lock && go_on waiting
    ln out out.link
    exec {lock}<&-
    await_end waiting
    check "a second link made while the run waited for the lock: it ends well, in place" \
        [ "${ended[waiting]}:$(inode out)" = "0:$before" ]
    expect_same "a second link made while the run waited for the lock holds the new list" out.link few.list
    # Runs of two ways at once take turns: one in place (another user's file) and one renamed,
    # both let go on towards the lock while the test holds it.
    [ "$(id -u)" != 0 ] || run run_unprivileged "$tallyjoin" --version
    if [ "$(id -u)" != 0 ] || [ -e "$work/.skipped" ]; then
        rm -f "$work/.skipped"
        skip "two ways at once (they need root to play both users)"
    else
        chmod 755 "$work" && mkdir -p turns && chmod 777 turns
        cp old.list turns/out && chmod 666 turns/out
        # The user's run tells its stop, and is let go on, through FIFOs it must be able to open.
        chmod 666 .told
        mkdir -p .public && chmod 755 .public && cp "$io_shim" .public/
        exec {held}<turns/out
        umask 000
        launch in_place "$lock_turn" run_unprivileged env LD_PRELOAD="$work/.public/${io_shim##*/}" STOP_CALL=flock \
            "$tallyjoin" few few turns/out
        umask 022
        launch renamed "$lock_turn" "${at_lock[@]}" "$tallyjoin" big1 big2 turns/out
        await in_place && await renamed && exec {lock}<turns/out && flock -x $lock
        go_on in_place && go_on renamed
        exec {lock}<&-
        await_end in_place
        check "two ways at once: in place ends well" [ "${ended[in_place]}" = 0 ]
        await_end renamed
        check "two ways at once: renamed ends well" [ "${ended[renamed]}" = 0 ]
        # The run in place went first, into the file the name held then, or second, into the new one.
        check "two ways at once take turns" eval 'cmp -s turns/out few.list ||
            { [[ $(stat -L -c %y /dev/fd/$held) < $(stat -c %y turns/out) ]] && cmp -s turns/out new.list; }'
        exec {held}<&-
    fi
fi

# A system that links a file without a name by its descriptor alone only for a privileged process
# (EPERM or ENOENT otherwise, as older kernels say) has it linked through /proc; without /proc
# as well, it is made again with a name.
if [ -z "${NO_SHIM:-}" ]; then
    for error in 1 2; do
        prepare renamed out && rm -f fresh
        run env LD_PRELOAD="$io_shim" FAIL_CALL=linkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error "$tallyjoin" big1 big2 out
        expect "a link by descriptor refused with errno $error" 0 "" "$new_report"
        run env LD_PRELOAD="$io_shim" FAIL_CALL=linkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=$error "$tallyjoin" big1 big2 fresh
        expect "a link by descriptor refused with errno $error, a new output" 0 "" "$new_report"
        check "a link by descriptor refused with errno $error: both lists new, nothing left" \
            eval 'cmp -s out new.list && cmp -s fresh new.list && no_leftovers'
    done
fi
if [ -z "${NO_SHIM:-}" ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    prepare renamed out && rm -f fresh
    unshare -m --propagation private bash -c 'mount -t tmpfs none /proc &&
        env LD_PRELOAD="$2" FAIL_CALL=linkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=1 "$1" big1 big2 out 2>/dev/null &&
        env LD_PRELOAD="$2" FAIL_CALL=linkat FAIL_CALL_AT=1 FAIL_CALL_ERRNO=1 "$1" big1 big2 fresh 2>/dev/null' \
        - "$tallyjoin" "$io_shim"
    check "a link by descriptor refused without /proc: both runs end well" [ $? = 0 ]
    check "a link by descriptor refused without /proc: both lists new, nothing left" \
        eval 'cmp -s out new.list && cmp -s fresh new.list && no_leftovers'
fi

# Without /proc (a chroot, a small container), in place and renamed alike; short of
# descriptors, the cause is told.
if [ -n "${NO_SHIM:-}" ]; then
    skip "a run without /proc (a sanitizer's or an emulator's runtime needs /proc itself)"
elif [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    prepare in_place out
    cp old.list plain
    unshare -m --propagation private bash -c 'mount -t tmpfs none /proc &&
        "$1" big1 big2 out 2>/dev/null && "$1" big1 big2 plain 2>/dev/null && rm -f fresh &&
        "$1" big1 big2 fresh 2>/dev/null' - "$tallyjoin"
    check "without /proc every way ends well" [ $? = 0 ]
    expect_same "without /proc, in place" out new.list
    expect_same "without /proc, renamed" plain new.list
    expect_same "without /proc, a new output" fresh new.list
else
    skip "a run without /proc (a private mount namespace needs root)"
fi
# A folder on a read-only mount, its file mounted writable on its own (as into a container): no new
# file can be made beside it (EROFS), and the list goes in place.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    rm -rf read_only writable && mkdir read_only writable && cp old.list read_only/out && cp old.list writable/out
    unshare -m --propagation private bash -c 'mount --bind read_only read_only &&
        mount -o remount,bind,ro read_only && mount --bind writable/out read_only/out &&
        exec "$1" big1 big2 read_only/out' - "$tallyjoin" >"$work/.out" 2>"$work/.err"; rc=$?
    expect "a read-only folder, its file writable on its own" 0 "" "$new_report"
    expect_same "a read-only folder, its file writable on its own: the list in place" writable/out new.list
else
    skip "a read-only folder with a file writable on its own (a private mount namespace needs root)"
fi
if [ -n "${EMULATED:-}" ]; then
    skip "a run short of descriptors (the emulator holds descriptors of its own)"
else
    prepare in_place out
    short_of_descriptors 6 "$tallyjoin" big1 big2 out >"$work/.out" 2>"$work/.err"; rc=$?
    sed -i '/^profiling:/d' "$work/.err"  # a coverage build cannot save its counts either
    expect "short of descriptors" 4 "" $'Can\'t open output file out: Too many open files\n'
    expect_same "short of descriptors, the old list stays" out old.list
    # Seven are enough: the standard streams, the inputs, the folder and the output, which is never
    # open twice at once; the inputs are closed before a new file is made beside it.
    for way in renamed in_place; do
        prepare $way out
        short_of_descriptors 7 "$tallyjoin" big1 big2 out >"$work/.out" 2>"$work/.err"; rc=$?
        sed -i '/^profiling:/d' "$work/.err"
        expect "$way: with as many descriptors as the way needs" 0 "" "$new_report"
        expect_same "$way: with as many descriptors as the way needs, the new list" out new.list
    done
fi
}

signals_more() {
# Every signal whose default ends the process is held back, not only the usual five: in place
# from the first write to the last, and from the new file's name to its rename; where the new
# file has a name all along, each removes it.
if [ -z "${NO_SHIM:-}" ]; then
    for signal in USR1 USR2 ALRM XCPU VTALRM PROF RTMIN RTMAX; do
        number=$(kill -l $signal)
        for case in "in_place pwrite 2" "in_place_longer pwrite 1" "renamed rename 1" "named write 1"; do
            set -- $case
            prepare $1 out
            env LD_PRELOAD="$io_shim" $(way_env $1) SIGNAL_CALL=$2 SIGNAL_CALL_AT=$3 SIGNAL_CALL_SIGNAL=$number \
                "$tallyjoin" big1 big2 out 2>/dev/null
            check "$1: SIG$signal at $2 $3 leaves one list whole" whole out "$(old_for $1)"
            check "$1: SIG$signal at $2 $3 leaves no file of the run's" no_leftovers
        done
    done
fi
}

files() {
# The new file is the old one in all but its bytes: in a folder with a default ACL, a list with
# no ACL gets none; the user's inode flags stay; a group that alone differs, and the set-id and
# sticky bits, stay.
acl_entry() { python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<I", 2) + b"".join(struct.pack("<HHI", int(t), int(p), int(i)) for t, p, i in (e.split(":") for e in sys.argv[1:])))' "$@"; }
mkdir -p acl_folder && cp old.list acl_folder/out && chmod 640 acl_folder/out
# user::rwx user:65534:rwx group::rwx mask::rwx other::r-x
if [ -n "${NO_FILE_ATTRIBUTES:-}" ]; then
    skip "ACLs carried onto a new file (a build without libattr and libacl)"
elif command -v python3 >/dev/null && python3 - acl_folder "$(acl_entry 1:7:4294967295 2:7:65534 4:7:4294967295 16:7:4294967295 32:5:4294967295 | base64 -w0)" <<'PY' 2>/dev/null
import base64, os, sys
os.setxattr(sys.argv[1], "system.posix_acl_default", base64.b64decode(sys.argv[2]))
PY
then
    "$tallyjoin" big1 big2 acl_folder/out 2>/dev/null
    check "a list with no ACL gets none from the folder's default" \
        [ -z "$(python3 -c 'import os; print(" ".join(os.listxattr("acl_folder/out")))')" ]
    check "a list with no ACL keeps its mode" [ "$(stat -c %a acl_folder/out)" = 640 ]
    expect_same "a list in a folder with a default ACL is the new list" acl_folder/out new.list
    # A list with an ACL of its own keeps it: user::rw- user:65534:r-- group::r-- mask::r-- other::---
    cp old.list acl_out
    python3 - acl_out "$(acl_entry 1:6:4294967295 2:4:65534 4:4:4294967295 16:4:4294967295 32:0:4294967295 | base64 -w0)" <<'PY'
import base64, os, sys
os.setxattr(sys.argv[1], "system.posix_acl_access", base64.b64decode(sys.argv[2]))
PY
    want_acl=$(python3 -c 'import os; print(os.getxattr("acl_out", "system.posix_acl_access").hex())')
    before=$(inode acl_out)
    "$tallyjoin" big1 big2 acl_out 2>/dev/null
    check "a list with an ACL keeps it" \
        [ "$(python3 -c 'import os; print(os.getxattr("acl_out", "system.posix_acl_access").hex())')" = "$want_acl" ]
    check "a list with an ACL is a new file" [ "$(inode acl_out)" != "$before" ]
    expect_same "a list with an ACL is the new list" acl_out new.list
    # An ACL the run may not set (its first attribute set is the ACL's) keeps the old file.
    if [ -z "${NO_SHIM:-}" ]; then
        cat old.list >acl_out
        before=$(inode acl_out)
        run env LD_PRELOAD="$io_shim" FAIL_CALL=fsetxattr FAIL_CALL_AT=1 FAIL_CALL_ERRNO=1 "$tallyjoin" big1 big2 acl_out
        expect "an ACL the run may not set" 0 "" "$new_report"
        check "an ACL the run may not set: in place, the ACL kept" \
            [ "$(inode acl_out):$(python3 -c 'import os; print(os.getxattr("acl_out", "system.posix_acl_access").hex())')" = "$before:$want_acl" ]
        expect_same "an ACL the run may not set: the new list" acl_out new.list
    fi
else
    skip "ACLs (this file system takes none, or there is no python3)"
fi
# A new output gets the mode and ACL that any program's new file gets in its folder (cat > beside
# it, open with 0666): under a default ACL, that ACL's own rule, the umask left out; else what
# the umask leaves of 0666. By every way a new output is made: a file without a name linked
# (fresh), a named one renamed (fresh_named), written under the name itself where the folder
# takes no rename (under_name, as root). The umask would cut what the default ACL gives.
if ! command -v setfacl >/dev/null || ! command -v getfacl >/dev/null; then
    skip "the ACL a new output takes from its folder (no setfacl and getfacl: apt-get install acl)"
else
    umask_was=$(umask) && umask 077
    creation_ways=fresh
    [ -n "${NO_SHIM:-}" ] || creation_ways+=" fresh_named"
    [ -n "${NO_SHIM:-}" ] || [ "$(id -u)" != 0 ] || creation_ways+=" under_name"
    i=0
    for default_acl in "" u::rw,g::r,o::r u::rwx,g::rwx,o::rwx u::rw,g::r,g:users:rw,m::rw,o::r \
        u::rw,u:65534:rw,g::-,m::rwx,o::rw u::rwx,g::rx,g:65534:rwx,m::rx,o::-; do
        i=$((i + 1))
        folder=creation_$i && mkdir -p $folder/under
        if [ -n "$default_acl" ] && ! setfacl -d --set "$default_acl" $folder $folder/under 2>/dev/null; then
            skip "the ACL a new output takes from its folder (this file system takes none)"
            break
        fi
        chattr +a $folder/under 2>/dev/null || creation_ways=${creation_ways/ under_name/}
        : >$folder/by_cat && : >$folder/under/by_cat
        for way in $creation_ways; do
            target=$folder/$way && [ $way != under_name ] || target=$folder/under/$way
            why="a new output, $way, under the default ACL '${default_acl:-none}' and umask 077"
            run env $([ $way = fresh ] || echo LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95) "$tallyjoin" big1 big2 $target
            expect "$why" 0 "" "$new_report"
            check "$why: the mode and ACL of cat's new file beside it" \
                [ "$(stat -c %a $target; getfacl -cpn $target)" = "$(stat -c %a ${target%/*}/by_cat; getfacl -cpn ${target%/*}/by_cat)" ]
            expect_same "$why: the new list" $target new.list
        done
        chattr -a $folder/under 2>/dev/null
    done
    # Under a default ACL that gives others access, a named new file is private all the same
    # while it is written: seen stopped at its first write.
    if [ -z "${NO_SHIM:-}" ] && [ -d creation_5 ]; then
        env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 SIGNAL_CALL=write SIGNAL_CALL_AT=1 SIGNAL_CALL_SIGNAL=19 \
            "$tallyjoin" big1 big2 creation_5/private 2>/dev/null &
        pid=$!
        for _ in $(seq 100); do [ "$(ps -o stat= -p $pid)" = T ] && break; sleep 0.02; done
        check "a named new file under a default ACL is private while it is written" \
            [ "$(stat -c %a creation_5/.tallyjoin-* 2>&1)" = 600 ]
        kill -CONT $pid
        wait $pid
        check "a named new file under a default ACL, stopped and let go, gets the ACL's mode" \
            [ "$(stat -c %a creation_5/private)" = "$(stat -c %a creation_5/by_cat)" ]
    fi
    umask "$umask_was"
fi
prepare renamed out
if chattr +d out 2>/dev/null; then
    before=$(inode out)
    "$tallyjoin" big1 big2 out 2>/dev/null
    check "the user's inode flags stay" eval '[[ $(lsattr -d out | cut -d" " -f1) == *d* ]] && [ "$(inode out)" != "$before" ]'
    # A query of the old file's flags or the new one's that fails fails the run, the old list
    # kept; one of the folder's leaves it to the rename to tell; a flag the run may not set keeps
    # the old file: in place. (The folder is asked first, then the old file, then the new one.)
    if [ -z "${NO_SHIM:-}" ]; then
        for case in "getflags 1 5 renamed" "getflags 2 5 kept" "getflags 3 5 kept" "setflags 1 1 in_place"; do
            set -- $case
            prepare renamed out && chattr +d out
            before=$(inode out)
            run env LD_PRELOAD="$io_shim" FAIL_CALL=$1 FAIL_CALL_AT=$2 FAIL_CALL_ERRNO=$3 "$tallyjoin" big1 big2 out
            why="inode flags, $1 $2 failing with errno $3"
            if [ $4 = kept ]; then
                expect "$why" 4 "" $'Can\'t write output file out: Input/output error\n'
                expect_same "$why: the old list" out old.list
            else
                expect "$why" 0 "" "$new_report"
                expect_same "$why: the new list" out new.list
            fi
            file=same && [ $4 != renamed ] || file=new
            check "$why: the $file file, the flag kept, nothing left" \
                eval '[ "$( [ "$(inode out)" = "$before" ] && echo same || echo new)" = $file ] &&
                    [[ $(lsattr -d out | cut -d" " -f1) == *d* ]] && no_leftovers'
            chattr -d out
        done
    fi
    chattr -d out
else
    skip "inode flags (this file system keeps none)"
fi
# A file system that keeps no inode flags says so in one of four ways: the list is renamed as
# any other, and a flag that the old file holds all the same (where this one keeps them) is none
# the run can tell, so none it gives.
if [ -z "${NO_SHIM:-}" ]; then
    for error in 25 95 22 38; do  # ENOTTY, EOPNOTSUPP, EINVAL, ENOSYS
        prepare renamed out
        flagged=$(chattr +d out 2>/dev/null && echo yes)
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" INODE_FLAGS_ERRNO=$error "$tallyjoin" big1 big2 out
        expect "a file system that keeps no inode flags (errno $error)" 0 "" "$new_report"
        check "a file system that keeps no inode flags (errno $error): a new file, the new list, nothing left" \
            eval '[ "$(inode out)" != "$before" ] && cmp -s out new.list && no_leftovers'
        [ -z "$flagged" ] || check "a file system that keeps no inode flags (errno $error): no flag given" \
            eval '[[ $(lsattr -d out | cut -d" " -f1) != *d* ]]'
    done
fi
# A project ID (of a quota) is given to the new file; one the run may not give keeps the old file:
# in place. A query that fails fails the run, the old one's or the new one's; a file system that
# keeps none answers as one that keeps no flags. Told by the shim, on every file system, by
# either way of making the new file.
if [ -z "${NO_SHIM:-}" ]; then
    for way in renamed named; do
        why="$way: a file of project 42"
        prepare $way out && rm -f .project
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" $(way_env $way) PROJECT_ID=42 PROJECT_MARK="$work/.project" "$tallyjoin" big1 big2 out
        expect "$why" 0 "" "$new_report"
        check "$why: a new file, of project 42, the new list, nothing left" \
            eval '[ "$(inode out)" != "$before" ] && [ "$(cat .project 2>&1)" = "$(inode out) 42" ] && cmp -s out new.list && no_leftovers'
        why="$way: a project ID the run may not give"
        prepare $way out && rm -f .project
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" $(way_env $way) PROJECT_ID=42 FAIL_CALL=fssetxattr FAIL_CALL_AT=1 FAIL_CALL_ERRNO=1 \
            "$tallyjoin" big1 big2 out
        expect "$why" 0 "" "$new_report"
        check "$why: in place, nothing left" eval '[ "$(inode out)" = "$before" ] && cmp -s out new.list && no_leftovers'
    done
    for case in "1 5 kept" "2 5 kept" "0 25 renamed" "0 95 renamed"; do
        set -- $case
        why="project IDs, fsgetxattr $1 failing with errno $2"
        prepare renamed out
        before=$(inode out)
        run env LD_PRELOAD="$io_shim" FAIL_CALL=fsgetxattr FAIL_CALL_AT=$1 FAIL_CALL_ERRNO=$2 "$tallyjoin" big1 big2 out
        if [ $3 = kept ]; then
            expect "$why" 4 "" $'Can\'t write output file out: Input/output error\n'
            check "$why: the old list, nothing left" eval 'cmp -s out old.list && no_leftovers'
        else
            expect "$why" 0 "" "$new_report"
            check "$why: a new file, the new list, nothing left" \
                eval '[ "$(inode out)" != "$before" ] && cmp -s out new.list && no_leftovers'
        fi
    done
fi
# The same on a file system that keeps project IDs, in an image of the test's own mounted by
# loop (as root): ext4 with its project feature where the kernel has quotas, else xfs, made
# small by the switch its own test suite uses. A folder that hands its project to new files
# (chattr +P) gives none to a file that had none.
project_fs=""
if [ -n "${EMULATED:-}" ]; then
    skip "project IDs on a file system that keeps them (the emulator does not pass on their ioctls)"
elif [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null && command -v chattr >/dev/null; then
    mkdir -p project_mount
    harness_end[$$]="umount -l '$work/project_mount' 2>/dev/null; ${harness_end[$$]}"
    truncate -s 16M project.img
    if mkfs.ext4 -q -O project,quota project.img 2>/dev/null && mount -o loop project.img project_mount 2>/dev/null; then
        project_fs=ext4
    elif command -v mkfs.xfs >/dev/null && rm -f project.img && truncate -s 20M project.img &&
        TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q project.img 2>/dev/null &&
        mount -o loop project.img project_mount 2>/dev/null; then
        project_fs=xfs
    fi
fi
if [ -z "$project_fs" ]; then
    [ -n "${EMULATED:-}" ] ||
        skip "project IDs on a file system that keeps them (root, a loop device, and ext4 with quotas or mkfs.xfs)"
else
    project_of() { lsattr -pd "$1" | awk '{print $1}'; }
    chmod 777 project_mount
    [ "$(id -u)" != 0 ] || run run_unprivileged "$tallyjoin" --version
    for user in root nobody; do
        [ $user = root ] || [ ! -e "$work/.skipped" ] || { rm -f "$work/.skipped"; continue; }
        why="$project_fs: a file of project 42, run by $user, its owner"
        rm -f project_mount/out && cp old.list project_mount/out && chattr -p 42 project_mount/out
        [ $user = root ] || chown 65534:65534 project_mount/out
        before=$(inode project_mount/out)
        if [ $user = root ]; then run "$tallyjoin" big1 big2 project_mount/out; else run run_unprivileged "$tallyjoin" big1 big2 project_mount/out; fi
        expect "$why" 0 "" "$new_report"
        check "$why: a new file, of project 42" \
            eval '[ "$(inode project_mount/out)" != "$before" ] && [ "$(project_of project_mount/out)" = 42 ]'
        expect_same "$why: the new list" project_mount/out new.list
    done
    mkdir -p project_mount/inherits && chattr +P -p 7 project_mount/inherits
    cp old.list project_mount/inherits/out && chattr -p 0 project_mount/inherits/out
    run "$tallyjoin" big1 big2 project_mount/inherits/out
    expect "$project_fs: a file of no project in a folder that hands out project 7" 0 "" "$new_report"
    check "$project_fs: a file of no project in a folder that hands out project 7 stays of none" \
        [ "$(project_of project_mount/inherits/out)" = 0 ]
    umount project_mount
fi
if [ "$(id -u)" = 0 ]; then
    prepare renamed out
    chown 0:65534 out && chmod 7640 out
    before=$(inode out)
    "$tallyjoin" big1 big2 out 2>/dev/null
    check "a file with set-id bits and another group is replaced by a new one" [ "$(inode out)" != "$before" ]
    check "a group that alone differs stays" [ "$(stat -c %u:%g out)" = 0:65534 ]
    check "the set-id and sticky bits stay" [ "$(stat -c %a out)" = 7640 ]
else
    skip "a group that alone differs (only root gives a file away)"
fi

# Where files cannot be made without a name, the new file is private until it is whole: seen
# stopped at its first write.
if [ -z "${NO_SHIM:-}" ]; then
    prepare renamed out && chmod 600 out
    launch writing 1 env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 STOP_CALL=write "$tallyjoin" big1 big2 out
    await writing
    check "a named new file is private while it is written" [ "$(stat -c %a .tallyjoin-* 2>&1)" = 600 ]
    go_on writing
    await_end writing
    expect_same "a named new file, stopped and let go, becomes the list" out new.list
    umask 022
    rm -f fresh
    env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 "$tallyjoin" big1 big2 fresh 2>/dev/null
    check "a new output, by a named new file, has the mode the umask gives" [ "$(stat -c %a fresh)" = 644 ]
fi

# An overlayfs file of a lower layer lists no names, though the query of their size counts
# hidden ones: it is replaced as any other. A listing that fails fails the run.
if [ -z "${NO_SHIM:-}" ]; then
    prepare renamed out
    before=$(inode out)
    run env LD_PRELOAD="$io_shim" XATTR_HIDDEN=23 "$tallyjoin" big1 big2 out
    expect "attribute names hidden from the listing" 0 "" "$new_report"
    check "attribute names hidden from the listing: a new file" [ "$(inode out)" != "$before" ]
    prepare renamed out
    run env LD_PRELOAD="$io_shim" FAIL_CALL=flistxattr FAIL_CALL_AT=1 "$tallyjoin" big1 big2 out
    expect "a listing of attributes that fails" 4 "" $'Can\'t write output file out: Input/output error\n'
    expect_same "a listing of attributes that fails leaves the old list" out old.list
    # A file system that keeps no extended attributes answers every listing so: its files have
    # none, and are replaced as any other, by either way of making the new file.
    for error in 95 38; do  # ENOTSUP, ENOSYS
        for way in renamed named; do
            why="$way: a file system that keeps no attributes (errno $error)"
            prepare $way out
            before=$(inode out)
            run env LD_PRELOAD="$io_shim" $(way_env $way) FAIL_CALL=flistxattr FAIL_CALL_AT=0 FAIL_CALL_ERRNO=$error \
                "$tallyjoin" big1 big2 out
            expect "$why" 0 "" "$new_report"
            check "$why: a new file, the new list, nothing left" \
                eval '[ "$(inode out)" != "$before" ] && cmp -s out new.list && no_leftovers'
        done
    done
fi

# A folder a rename cannot use: append-only, the list goes in place, and a new name is linked;
# only writable (a drop folder), the list is renamed all the same and its sync left out.
mkdir -p append_only && cp old.list append_only/out
if chattr +a append_only 2>/dev/null; then
    before=$(inode append_only/out)
    run "$tallyjoin" big1 big2 append_only/out
    expect "an append-only folder" 0 "" "$new_report"
    expect_same "an append-only folder: the list in place" append_only/out new.list
    check "an append-only folder: the same file, nothing left" \
        [ "$(inode append_only/out):$(ls -A append_only | wc -l)" = "$before:1" ]
    run "$tallyjoin" big1 big2 append_only/fresh
    expect "an append-only folder, a new name" 0 "" "$new_report"
    expect_same "an append-only folder, a new name: the list" append_only/fresh new.list
    if [ -z "${NO_SHIM:-}" ]; then
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 "$tallyjoin" big1 big2 append_only/named
        expect "an append-only folder, a new name, no file without a name" 0 "" "$new_report"
        expect_same "an append-only folder, a new name, no file without a name: the list" append_only/named new.list
        check "an append-only folder, a new name, no file without a name: nothing left" \
            [ "$(ls -A append_only | tr '\n' ' ')" = "fresh named out " ]
        check "an append-only folder, a new name, no file without a name: the mode the umask gives" \
            [ "$(stat -c %a append_only/named)" = "$(printf %o $((0666 & ~0$(umask))))" ]
        # Written under its own name, the new list holds the lock from its making on: a reader that
        # takes the lock (as tallyjoin does) waits for the whole list, not the empty file.
        "$tallyjoin" new.list empty - >new.list.read 2>/dev/null
        launch A 1 env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 STOP_CALL=write "$tallyjoin" big1 big2 append_only/locked
        if await A; then
            "$tallyjoin" append_only/locked empty - >locked.read 2>/dev/null &
            reader=$!
            lock_seen awaited $reader append_only/locked
            go_on A
            await_end A
            wait $reader
            expect_same "an append-only folder, a new name written under it: a reader meanwhile reads the whole list" \
                locked.read new.list.read
        else
            fail "an append-only folder, a new name written under it: the run never wrote"
        fi
        # A signal while the list is written under the name itself ends the run only once the
        # list is whole.
        # (The group keeps the shell's word on the signal out of the log.)
        { env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 SIGNAL_CALL=write SIGNAL_CALL_AT=1 SIGNAL_CALL_SIGNAL=15 \
            "$tallyjoin" big1 big2 append_only/signalled; } 2>/dev/null
        rc=$?
        check "an append-only folder, a new name, no file without a name: a signal as it is written waits" \
            eval '[ $rc = 143 ] && cmp -s append_only/signalled new.list'
        # A failed write there cannot take back the name: it is left empty.
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 FULL_AFTER=4096 "$tallyjoin" big1 big2 append_only/full
        expect "an append-only folder, a new name, a disk full" 4 "" \
            $'Can\'t write output file append_only/full: No space left on device\n'
        check "an append-only folder, a new name, a disk full: left empty" eval '[ -f append_only/full ] && [ ! -s append_only/full ]'
        # A new name that another program takes right before the list is written under it is
        # that program's file: it is opened again, and takes the list in place, with the mode that
        # file was made with (under a umask that gives the run's own new file another).
        umask_was=$(umask) && umask 002
        run env LD_PRELOAD="$io_shim" TMPFILE_ERRNO=95 SWAP_PATH=taken SWAP_ON_OPEN=2 "$tallyjoin" big1 big2 append_only/taken
        umask "$umask_was"
        expect "an append-only folder, a new name taken as the list is written under it" 0 "" "$new_report"
        expect_same "an append-only folder, a new name taken as the list is written under it: the list" \
            append_only/taken new.list
        check "an append-only folder, a new name taken as the list is written under it: nothing else made" \
            [ "$(ls -A append_only | tr '\n' ' ')" = "fresh full locked named out signalled taken " ]
        check "an append-only folder, a new name taken as the list is written under it: the other program's mode" \
            [ "$(stat -c %a append_only/taken)" = 644 ]
    fi
    chattr -a append_only
else
    skip "an append-only folder (chattr +a needs root and a file system that keeps the flag)"
fi
[ "$(id -u)" != 0 ] || run run_unprivileged "$tallyjoin" --version
if [ "$(id -u)" = 0 ] && [ ! -e "$work/.skipped" ]; then
    chmod 755 "$work"
    mkdir -p drop && chmod 733 drop
    cp old.list drop/out && chown 65534:65534 drop/out
    run run_unprivileged "$tallyjoin" big1 big2 drop/out
    expect "a folder the user may write but not read" 0 "" "$new_report"
    expect_same "a folder the user may write but not read: the new list" drop/out new.list
    run run_unprivileged "$tallyjoin" big1 big2 drop/fresh
    expect "a folder the user may write but not read, a new name" 0 "" "$new_report"
    # A folder the user cannot write: their own file, their own group, goes in place.
    mkdir -p shut && chmod 755 shut
    cp old.list shut/out && chown 65534:65534 shut/out
    before=$(inode shut/out)
    run run_unprivileged "$tallyjoin" big1 big2 shut/out
    expect "a folder the user cannot write, the file and group theirs" 0 "" "$new_report"
    check "a folder the user cannot write: in place" eval '[ "$(inode shut/out)" = "$before" ] && cmp -s shut/out new.list'
    run run_unprivileged "$tallyjoin" big1 big2 shut/fresh
    expect "a folder the user cannot write, a new name" 4 "" $'Can\'t write output file shut/fresh: Permission denied\n'
    check "a folder the user cannot write, a new name: nothing made" [ "$(ls -A shut)" = out ]
    # The same where the file system makes no file without a name, so that the named new file is
    # the one refused.
    if [ -z "${NO_SHIM:-}" ]; then
        shim=$io_shim
        if ! as_nobody test -r "$shim"; then
            shim=$work/.public/${io_shim##*/}
            mkdir -p "$work/.public" && chmod 755 "$work/.public" && cp "$io_shim" "$shim" && chmod 644 "$shim"
        fi
        cp old.list shut/out && chown 65534:65534 shut/out
        before=$(inode shut/out)
        run run_unprivileged env LD_PRELOAD="$shim" TMPFILE_ERRNO=95 "$tallyjoin" big1 big2 shut/out
        expect "a folder the user cannot write, no file without a name" 0 "" "$new_report"
        check "a folder the user cannot write, no file without a name: in place" \
            eval '[ "$(inode shut/out)" = "$before" ] && cmp -s shut/out new.list'
        run run_unprivileged env LD_PRELOAD="$shim" TMPFILE_ERRNO=95 "$tallyjoin" big1 big2 shut/fresh
        expect "a folder the user cannot write, no file without a name, a new name" 4 "" \
            $'Can\'t write output file shut/fresh: Permission denied\n'
        check "a folder the user cannot write, no file without a name, a new name: nothing made" [ "$(ls -A shut)" = out ]
    fi
    # A set-group-id bit the user cannot give (the file's group is not theirs; the folder gives
    # its files that group) keeps the old file. (Its write may clear the bit: the system's rule.)
    mkdir -p setgid && chown 0:0 setgid && chmod 2777 setgid
    cp old.list setgid/out && chown 65534:0 setgid/out && chmod 2664 setgid/out
    before=$(inode setgid/out)
    run run_unprivileged "$tallyjoin" big1 big2 setgid/out
    expect "a set-group-id bit of a group not the user's" 0 "" "$new_report"
    check "a set-group-id bit of a group not the user's: in place" \
        [ "$(inode setgid/out):$(stat -c %u:%g setgid/out)" = "$before:65534:0" ]
    expect_same "a set-group-id bit of a group not the user's: the new list" setgid/out new.list
else
    rm -f "$work/.skipped"
    skip "folders another user may only write (they need root to play both users)"
fi
# A user without the privilege to keep set-id bits through a write (the system clears them at
# such a user's every write) gets the mode onto the new file once the list is in it: every bit
# stays. As root, run as nobody on nobody's file in nobody's folder.
[ "$(id -u)" != 0 ] || run run_unprivileged "$tallyjoin" --version
if [ -e "$work/.skipped" ]; then
    rm -f "$work/.skipped"
    skip "the modes a user without privilege keeps (nobody cannot start the program from $work)"
else
    mkdir -p own_modes
    shim=$io_shim
    if [ "$(id -u)" = 0 ]; then
        chmod 755 "$work" && chown 65534:65534 own_modes
        if [ -z "${NO_SHIM:-}" ] && ! as_nobody test -r "$shim"; then
            shim=$work/.public/${io_shim##*/}
            mkdir -p "$work/.public" && chmod 755 "$work/.public" && cp "$io_shim" "$shim" && chmod 644 "$shim"
        fi
    fi
    for way in renamed named; do
        [ $way = renamed ] || [ -z "${NO_SHIM:-}" ] || continue
        for mode in 2754 4754 6770 1640 640; do
            why="$way, as a user without privilege, mode $mode"
            rm -f own_modes/out && cp old.list own_modes/out
            [ "$(id -u)" != 0 ] || chown 65534:65534 own_modes/out
            chmod $mode own_modes/out
            before=$(inode own_modes/out)
            run run_unprivileged env $([ $way = renamed ] || echo LD_PRELOAD="$shim" TMPFILE_ERRNO=95) \
                "$tallyjoin" big1 big2 own_modes/out
            expect "$why" 0 "" "$new_report"
            check "$why: a new file, the new list, the mode kept" eval '[ "$(inode own_modes/out)" != "$before" ] &&
                cmp -s own_modes/out new.list && [ "$(stat -c %a own_modes/out)" = $mode ]'
        done
    done
fi
}

pieces() {
# In place, under interrupted and piecewise I/O: the list is written whole; a step made to fail
# puts back the whole old head; a failed close of what was written is told.
if [ -z "${NO_SHIM:-}" ]; then
    for way in in_place in_place_longer; do
        prepare $way out
        run env LD_PRELOAD="$io_shim" WAY=$way IN_PIECES=1 "$tallyjoin" big1 big2 out
        expect "$way, in pieces" 0 "" "$new_report"
        expect_same "$way, in pieces: the new list" out new.list
        for call in pwrite fdatasync ftruncate fstat; do
            for ((n = 1; n < 40; n++)); do
                prepare $way out
                rm -f .mark
                env LD_PRELOAD="$io_shim" IN_PIECES=1 FAIL_CALL=$call FAIL_CALL_AT=$n FAIL_CALL_MARK="$work/.mark" \
                    "$tallyjoin" big1 big2 out >"$work/.out" 2>"$work/.err"
                rc=$?
                [ -e .mark ] || break
                if [ $rc = 0 ]; then
                    check "$way, in pieces, $call $n made to fail and passed by" cmp -s out new.list
                else
                    check "$way, in pieces, $call $n made to fail: told, the old list back" \
                        eval '[ -s .err ] && cmp -s out "$(old_for $way)" && cmp -s out.link "$(old_for $way)"'
                fi
            done
        done
        prepare $way out
        run env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$tallyjoin" big1 big2 out
        expect "$way: a failed close of the list is told" 4 "" $'Can\'t write output file out: Input/output error\n'
    done
    # In place, a file that another program cuts to half its length as its old head is read is
    # not the list the run saw: the run fails, and a step made to fail after the read (once the
    # list is written, where it is read whole) puts back only what the file held then: no NUL
    # byte, no length it no longer had.
    for case in "in_place fdatasync 2" "in_place_longer ftruncate 1"; do
        set -- $case
        prepare $1 out
        head -c $(($(wc -c <"$(old_for $1)") / 2)) "$(old_for $1)" >cut.list
        why="$1: the old list cut short as it is read, then $2 $3 failing"
        run env LD_PRELOAD="$io_shim" SHRINK_PATH=out SHRINK_ON_PREAD=1 FAIL_CALL=$2 FAIL_CALL_AT=$3 "$tallyjoin" big1 big2 out
        expect "$why" 4 "" $'Can\'t write output file out: Input/output error\n'
        check "$why: the file as the other program left it, in both links" eval 'cmp -s out cut.list && cmp -s out.link cut.list'
    done
    # Every fstat made to fail, on the ways that make a new file: told, and nothing left.
    for way in renamed named; do
        for ((n = 1; n < 40; n++)); do
            prepare $way out
            rm -f .mark
            env LD_PRELOAD="$io_shim" $(way_env $way) FAIL_CALL=fstat FAIL_CALL_AT=$n FAIL_CALL_MARK="$work/.mark" \
                "$tallyjoin" big1 big2 out >"$work/.out" 2>"$work/.err"
            rc=$?
            [ -e .mark ] || break
            check "$way: fstat $n made to fail: one list, nothing left" eval 'whole out && no_leftovers'
            [ $rc = 0 ] || check "$way: fstat $n made to fail: told, the old list" eval '[ -s .err ] && cmp -s out old.list'
        done
    done
    # A new output whose close fails is not left behind, by either way of making it.
    for way in renamed named; do
        rm -f fresh
        run env LD_PRELOAD="$io_shim" $(way_env $way) FAIL_WRITTEN_CLOSE=1 "$tallyjoin" big1 big2 fresh
        expect "$way: a new output whose close fails" 4 "" $'Can\'t write output file fresh: Input/output error\n'
        check "$way: a new output whose close fails is not left" eval '[ ! -e fresh ] && no_leftovers'
    done
    # A direct output (a FIFO) whose close fails.
    rm -f fifo_out && mkfifo fifo_out
    { cat fifo_out >/dev/null & } 2>/dev/null
    run env LD_PRELOAD="$io_shim" FAIL_WRITTEN_CLOSE=1 "$tallyjoin" big1 big2 fifo_out
    expect "a FIFO output whose close fails" 4 "" $'Can\'t write output file fifo_out: Input/output error\n'
    wait
fi
}

links() {
# A link in a folder that others may write and only owners remove from (sticky, as /tmp) is
# followed only where the runner or the folder's owner made it, as the system follows such links
# at a name's end where it is set to (fs.protected_symlinks), whatever this machine's setting.
# A refused link fails the run as the system's refusal does: nothing made, the link left.
# Each row is a chain of links, each in a folder of its own (MODE/FOLDER_OWNER/LINK_OWNER), the
# last leading to a target in a plain folder, missing or holding the old list; `me` is the user
# that runs the suite, RUNNER the one that runs tallyjoin.
uid_of() { case $1 in me) id -u ;; nobody) echo 65534 ;; other) echo 65533 ;; esac; }
local rows=(
    "me refused 1777/me/nobody:another user's link in a sticky folder that others may write"
    "me followed 1777/me/me:the runner's own link in its own sticky folder"
    "me followed 1777/nobody/me:the runner's own link in another's sticky folder"
    "me followed 1777/nobody/nobody:the folder owner's link"
    "me followed 0777/me/nobody:another user's link in a folder that is not sticky"
    "me followed 1770/me/nobody:another user's link in a sticky folder only its group may write"
    "nobody followed 1777/me/me:another user's link that the folder's owner made"
    "nobody refused 1777/other/me:root's link in a third user's sticky folder"
    "me refused 1777/me/me 1777/me/nobody:a chain whose second link is another user's"
    "me refused 1777/me/nobody 1777/me/me:a chain whose first link is another user's"
    "me followed 1777/me/me 0777/me/nobody:a chain of links each allowed"
)
local row=0 case_row verdict why runner chain hops target i mode owner linker next scene first what skip_told=""
chmod 755 "$work"
for case_row in "${rows[@]}"; do
    why=${case_row#*:} case_row=${case_row%%:*}
    read -r runner verdict chain <<<"$case_row"
    if [ "$(id -u)" != 0 ] && [[ "$runner $chain" == *nobody* || $chain == *other* ]]; then
        [ -n "$skip_told" ] || skip "the links of another user in a sticky folder (they need root to play both users)"
        skip_told=1
        continue
    fi
    for target in missing existing; do
        row=$((row + 1)) scene=links$row
        mkdir -p $scene/victim && chmod 755 $scene && chmod 777 $scene/victim
        [ $target = missing ] || { cp old.list $scene/victim/target && chown "$(uid_of $runner)" $scene/victim/target; }
        read -ra hops <<<"$chain"
        next=list
        for ((i = 1; i <= ${#hops[@]}; i++)); do
            IFS=/ read -r mode owner linker <<<"${hops[i - 1]}"
            mkdir $scene/t$i && chown "$(uid_of $owner)" $scene/t$i && chmod $mode $scene/t$i
            if ((i == ${#hops[@]})); then
                ln -s ../victim/target $scene/t$i/$next
            else
                ln -s ../t$((i + 1))/hop $scene/t$i/$next
            fi
            chown -h "$(uid_of $linker)" $scene/t$i/$next
            next=hop
        done
        first=$(readlink $scene/t1/list)
        if [ $runner = me ]; then run "$tallyjoin" big1 big2 $scene/t1/list
        else run run_unprivileged "$tallyjoin" big1 big2 $scene/t1/list; fi
        what="$runner, $target target: $why"
        if [ -e "$work/.skipped" ]; then
            expect "$what" 0 "" ""  # told as skipped: nobody cannot start the program here
        elif [ $verdict = refused ]; then
            expect "$what: refused" 4 "" "Can't open output file $scene/t1/list: Permission denied"$'\n'
            check "$what: the target as it was, the links left, nothing made" eval '
                { [ $target = missing ] && [ ! -e $scene/victim/target ] || cmp -s $scene/victim/target old.list; } &&
                [ "$(readlink $scene/t1/list)" = "$first" ] && [ -z "$(find $scene -name ".tallyjoin-*")" ]'
        else
            expect "$what: followed" 0 "" "$new_report"
            expect_same "$what: the target holds the new list" $scene/victim/target new.list
            check "$what: the links left" [ "$(readlink $scene/t1/list)" = "$first" ]
        fi
    done
done

# The same link put there by another user while the run looks at the missing name, or as it
# gives its new file the name: each such window taken once (the I/O shim stops the run before
# the call, the trace of a run with nothing in its way tells which calls they are).
if [ -n "${NO_SHIM:-}" ]; then
    return
elif [ "$(id -u)" != 0 ]; then
    skip "another user's link put in a sticky folder during a run (it needs root to play both users)"
    return
fi
mkdir -m 755 race0 && mkdir -m 1777 race0/t
env LD_PRELOAD="$io_shim" STOP_TRACE="$work/race.trace" "$tallyjoin" big1 big2 race0/t/list 2>/dev/null
local window windows
windows=$(awk '($2 == "fstatat" || $2 == "linkat") && $4 == "list" { print $1 }' race.trace)
check "the trace of a run into a missing name shows its look-ups" [ -n "$windows" ]
for window in $windows; do
    scene=race$window why="another user's link put in a sticky folder before call $window"
    mkdir -m 755 $scene $scene/victim && mkdir -m 1777 $scene/t
    launch A "$window" env LD_PRELOAD="$io_shim" "$tallyjoin" big1 big2 $scene/t/list
    if ! await A; then
        fail "$why: the run never reached it, and ended with ${ended[A]}"
        continue
    fi
    as_nobody ln -s "$work/$scene/victim/created-by-root" $scene/t/list
    go_on A
    await_end A
    rc=${ended[A]} && cp .outA .out && cp .errA .err
    expect "$why: refused" 4 "" "Can't open output file $scene/t/list: Permission denied"$'\n'
    check "$why: nothing made anywhere, the link left" eval '[ -z "$(ls -A $scene/victim)" ] &&
        [ "$(ls -A $scene/t)" = list ] && [ "$(stat -c %u $scene/t/list)" = 65534 ] &&
        [ "$(readlink $scene/t/list)" = "$work/$scene/victim/created-by-root" ]'
done
}

case $part in
signals_more) signals_more ;;
steps) steps ;;
readers) readers ;;
waits) waits ;;
names) names ;;
links) links ;;
files) files ;;
pieces) pieces ;;
*) steps; readers; waits; names; links; files; pieces; signals_more ;;
esac
finish
