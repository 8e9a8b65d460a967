# Runs stopped at a call of their choosing, and let go on, by the I/O shim's STOP_AT: sourced by
# a test script after the harness. A run tells its stop, and the end of its command, as a line on
# one FIFO that the test holds open; it goes on when a line is written into a FIFO of its own. So
# a test waits for what it means (a run at its call, or ended), never for a time.
#   launch ID AT CMD...  starts CMD (preloading the shim itself, or through env LD_PRELOAD=...)
#                        as run ID, stopped before its counted call AT (empty: never); STOP_CALL
#                        in its environment counts one kind of call only. Its streams go to
#                        .outID and .errID in the work folder; ended[ID] is its exit code once
#                        it has ended
#   await ID             until run ID has stopped (true; its process is pid_of[ID]) or ended
#   await_end ID         until run ID has ended
#   go_on ID             lets the stopped run ID go on
# The lines are "ID stop CALL NAME PID" and "ID end RC".
mkfifo "$work/.told"
exec {told}<>"$work/.told"
declare -A stopped ended pid_of
launch() {
    local id=$1 at=$2
    shift 2
    # A FIFO of its own, which its run holds open while it waits: what was written into it for a
    # run that had ended before it was read is gone with that run.
    [ -p "$work/.go$id" ] || mkfifo "$work/.go$id"
    unset "stopped[$id]" "ended[$id]"
    (
        STOP_AT="$at" STOP_FIFO="$work/.told" STOP_GO="$work/.go$id" STOP_ID="$id" "$@" {told}>&- >"$work/.out$id" 2>"$work/.err$id"
        echo "$id end $?" >&$told
    ) 2>/dev/null &
}
next_event() {
    local id kind call name pid
    read -r id kind call name pid <&$told
    case $kind in
    stop) stopped[$id]=$call pid_of[$id]=$pid ;;
    end) ended[$id]=$call ;;
    esac
}
await() {
    while [ -z "${stopped[$1]:-}" ] && [ -z "${ended[$1]:-}" ]; do next_event; done
    [ -n "${stopped[$1]:-}" ]
}
await_end() { while [ -z "${ended[$1]:-}" ]; do next_event; done; }
go_on() {
    local go
    unset "stopped[$1]"
    exec {go}<>"$work/.go$1"
    echo go >&$go
    exec {go}>&-
}
