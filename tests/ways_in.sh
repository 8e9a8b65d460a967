#!/usr/bin/env bash
# Every way in gives what the file gives: each log of a table through every way rollorder can be
# handed a log, and each record file through every way tallyjoin can be handed an input, must
# give the same standard output, error stream and exit code as the file named plainly.
rollorder=$(realpath "$1")
tallyjoin=$(realpath "$2")
io_shim=$(realpath "$3")
. "$(dirname "$0")/harness.sh"

line() { # SCORE TIEKEY [NAME]
    log_line "$@"
}
long_name() { head -c "$1" /dev/zero | tr '\0' L; }

# The logs: random ones, CR runs and lone CRs, 0x1A at the end and inside, a last line without
# its break, junk and NUL tails (after the lines and inside the last one), long lines.
awk -v line="$score_line_format" -v words="$log_words" 'BEGIN { srand(7); for (i = 0; i < 5000; i++)
    printf line, "3." (3 + int(rand() * 2)) "." (i % 10), int(rand() * 200) - 100, "0 1 1 0 1 0 20261211",
           int(rand() * 50), 1, "Sam", words, "P" i, "x" }' >random
{ line 5 1 A | sed 's/$/\r\r/'; line 7 1 B | sed 's/$/\r/'; line 6 1 C; } >cr_runs
{ line 5 1 $'A\rB'; score_line 3.4.2 9 1 S C x "0 0 0 0 0 0 0" 1 "H M L" | tr '\n' '\r'; line 8 1 D; } >lone_cr
{ line 5 1 A; line 7 1 B; printf '\032'; } >end_marker
{ line 5 1 $'A\032B'; line 7 1 B; printf '\032\n'; } >inner_marker
{ line 5 1 A; line 7 1 B; line 9 1 C | tr -d '\n'; } >unterminated
{ line 5 1 A; line 7 1 B; echo 'core dumped'; head -c 300000 /dev/urandom; } >junk_tail
{ line 5 1 A; line 7 1 B; head -c 300000 /dev/zero; } >nul_tail
{ line 5 1 A; line 7 1 B; printf '3.4.3 99 '; head -c 700000 /dev/zero; } >nul_in_last_line
{ line 5 1 A; line 3 1 "$(long_name 70000)"; line 9 1 "$(long_name 300000)"; line 1 1 B; } >long_lines
{ line 5 1 A; printf '3.4.3 8 '; head -c 3000000 /dev/zero; echo; line 2 1 B; } >nul_line
# A tiekey decided far into a line, where a piped line is held by growing steps: after 300,000
# blanks, and with its minus sign on the 262,144th byte of the line.
tiekey_after() { # BLANKS: a line of score 7 whose tiekey, -3, stands after that many blanks
    line 7 "$(printf '%*s' $(($1 - 1)) '')-3" Far
}
{ line 5 1 A; tiekey_after 300000; line 6 1 C; line 7 -2 D; } >tiekey_far
start=$(line 7 '' | cut -d' ' -f1-9)  # the line up to its tiekey
{ line 5 1 A; tiekey_after $((262143 - ${#start})); line 7 -2 D; } >minus_at_edge
: >empty
logs=(random cr_runs lone_cr end_marker inner_marker unterminated junk_tail nul_tail nul_in_last_line
      long_lines nul_line tiekey_far minus_at_edge empty)

mkfifo fifo
# way NAME LOG: runs rollorder on LOG the way NAME hands it over.
way() {
    case $1 in
    file) run "$rollorder" "$2" ;;
    pipe) cat "$2" | "$rollorder" - >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]} ;;
    redirect) run "$rollorder" - <"$2" ;;
    substitution) run "$rollorder" <(cat "$2") ;;
    dev_stdin) cat "$2" | "$rollorder" /dev/stdin >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]} ;;
    fifo) { cat "$2" >fifo & } 2>/dev/null; run "$rollorder" fifo; wait ;;
    read_into) { echo 'a line read before'; cat "$2"; } >"$2.after"
        (read -r _; "$rollorder" -) <"$2.after" >"$work/.out" 2>"$work/.err"; rc=$? ;;
    buffered) run env LD_PRELOAD="$io_shim" FAIL_MAP=1 "$rollorder" "$2" ;;
    read_into_buffered) { echo 'a line read before'; cat "$2"; } >"$2.after"
        (read -r _; env LD_PRELOAD="$io_shim" FAIL_MAP=1 "$rollorder" -) <"$2.after" >"$work/.out" 2>"$work/.err"; rc=$? ;;
    esac
}
ways=(pipe redirect substitution dev_stdin fifo read_into)
[ -n "${NO_SHIM:-}" ] || ways+=(buffered read_into_buffered)
for log in "${logs[@]}"; do
    way file "$log"
    cp "$work/.out" "$log.want_out"
    cp "$work/.err" "$log.want_err"
    want_rc=$rc
    for w in "${ways[@]}"; do
        way "$w" "$log"
        expect "rollorder: $log, $w" "$want_rc" "@$log.want_out" "$(cat "$log.want_err")"
    done
done

# Standard input whose file offset stands past the end of the log: nothing is left to rank, as in
# an empty log, mapped or read through the buffer.
way file empty
cp "$work/.out" empty.want_out
want_err=$(cat "$work/.err")
want_rc=$rc
shims=("")
[ -n "${NO_SHIM:-}" ] || shims+=("$io_shim")
for log in random long_lines; do
    beyond=$(($(stat -c %s "$log") + 4096))
    for shim in "${shims[@]}"; do
        (dd bs=1 skip="$beyond" count=0 status=none && exec env ${shim:+LD_PRELOAD="$shim" FAIL_MAP=1} "$rollorder" -) \
            <"$log" >"$work/.out" 2>"$work/.err"; rc=$?
        expect "rollorder: standard input past the end of $log${shim:+, buffered}" "$want_rc" @empty.want_out "$want_err"
    done
done

entry() { # NAME SCORE
    record_line "$1" "$2"
}
{ for i in $(seq 1 60); do entry "P$i" $((1000 - 2 * i)); done; } >list1
{ entry Ann 900 | sed 's/$/\r/'; entry Bob 800; entry Cid 700 | tr -d '\n'; } >list_cr
{ entry Ann 900; printf '\032'; } >list_marker
{ for i in $(seq 1 60); do entry "Q$i" $((1001 - 2 * i)); done; } >record
# Last lines without their break, which a file ends before and a pipe holds whole: a tail of NUL
# bytes (data, not a hole) and a long line, each longer than the read buffer.
{ entry Ann 900; entry Bob 800; echo 'core dumped'; head -c 300000 /dev/zero; } >list_nul_tail
{ entry Ann 900; printf '3.3.0 700 %0300000d' 0; } >list_long_last
# tallyjoin: input 1 and then input 2 through each way; the report names the input as it was
# named, so only that name is put back before comparing.
for input in list1 list_cr list_marker list_nul_tail list_long_last empty; do
    run "$tallyjoin" "$input" record
    cp "$work/.out" want_out
    want_err=$(cat "$work/.err"; echo .); want_err=${want_err%.}
    want_rc=$rc
    for w in redirect pipe substitution dev_stdin; do
        case $w in
        redirect) run "$tallyjoin" - record <"$input"; name=- ;;
        pipe) cat "$input" | "$tallyjoin" - record >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}; name=- ;;
        substitution) "$tallyjoin" <(cat "$input") record >"$work/.out" 2>"$work/.err.raw"; rc=$?
            name=$(sed -n '1s/: selected.*//p' "$work/.err.raw"); cp "$work/.err.raw" "$work/.err" ;;
        dev_stdin) cat "$input" | "$tallyjoin" /dev/stdin record >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
            name=/dev/stdin ;;
        esac
        expect "tallyjoin: input 1 $input, $w" "$want_rc" @want_out "${want_err/#$input:/$name:}"
    done
    run "$tallyjoin" record "$input"
    cp "$work/.out" want_out
    want_err=$(cat "$work/.err"; echo .); want_err=${want_err%.}
    cat "$input" | "$tallyjoin" record - >"$work/.out" 2>"$work/.err"; rc=${PIPESTATUS[1]}
    expect "tallyjoin: input 2 $input, pipe" "$rc" @want_out "${want_err/$'\n'$input:/$'\n'-:}"
done
finish
