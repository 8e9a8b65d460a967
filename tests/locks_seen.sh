# Where a run is in a file's lock, as the kernel lists it (/proc/locks): sourced by a test script
# that waits until a run holds a lock, or waits in the call that asks for one. A run that waits
# there cannot go on until the lock is let go, so the test acts in that window knowing the run is
# in it; no time decides it.
#   lock_seen held|awaited PID FILE [CMD...]
#                        until process PID holds a lock on FILE (held), or is blocked asking for
#                        one (awaited): true; false once PID has ended instead, or once CMD holds
#                        (what a run that will never be seen there does). Only the harness's
#                        limit ends the wait otherwise.
lock_seen() {
    local kind=$1 pid=$2 inode
    inode=$(stat -L -c %i "$3") || return 1
    shift 3
    # "N: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE START END", with "->" after N: for a waiter.
    until awk -v kind="$kind" -v pid="$pid" -v inode="$inode" '
        { waiter = $2 == "->"; at = waiter ? 1 : 0 }
        $(2 + at) == "FLOCK" && $(5 + at) == pid && $(6 + at) ~ (":" inode "$") &&
            (waiter ? "awaited" : "held") == kind { found = 1 }
        END { exit !found }' /proc/locks; do
        kill -0 "$pid" 2>/dev/null || return 1
        [ $# = 0 ] || ! "$@" || return 1
        sleep 0.01
    done
}
