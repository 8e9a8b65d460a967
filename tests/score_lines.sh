# Score lines for the tests, laid out in this one place. A score line is a version (three integers
# joined by dots), ten integers (the score the first, the tiekey the ninth), four words (the code
# the first), the name up to a comma, then free text. Sourced by the test scripts.

# The layout as a printf format, for score_line and for awk programs that write many lines
# (awk -v line="$score_line_format"): VERSION SCORE COUNTS TIEKEY LAST_COUNT CODE WORDS NAME TEXT,
# where COUNTS are the seven integers between the score and the tiekey, LAST_COUNT the one after
# it, and WORDS the three after the code: fields that no tool reads.
score_line_format='%s %s %s %s %s %s %s %s,%s\n'
# Those unread fields as the game writes them in a record file's line and in a log's.
record_counts="1 12 0 340 41 3 8812" record_last_count=2 record_words="Hum Fem Law"
log_counts="0 12 14 0 61 0 20261211" log_last_count=1002 log_words="Hum Mal Law"

# score_line VERSION SCORE TIEKEY CODE NAME TEXT [COUNTS LAST_COUNT WORDS]: one line, with its line
# feed; the unread fields default to a record file's.
score_line() {
    # shellcheck disable=SC2059 # the format is the layout's own
    printf "$score_line_format" "$1" "$2" "${7-$record_counts}" "$3" "${8-$record_last_count}" "${4-}" \
        "${9-$record_words}" "${5-}" "${6-}"
}

# record_line NAME SCORE [CODE [VERSION [TEXT]]]: a record file's line, of a game of version 3.3
# by a Valkyrie killed by a cave troll unless told otherwise.
record_line() {
    score_line "${4:-3.3.0}" "$2" 1049512 "${3:-Val}" "$1" "${5:-killed by a cave troll}"
}

# log_line SCORE TIEKEY [NAME [VERSION [TEXT]]]: a log's line, of version 3.4 unless told otherwise.
log_line() {
    score_line "${4:-3.4.2}" "$1" "$2" Sam "${3:-Ann}" "${5:-killed by a jackal}" "$log_counts" "$log_last_count" "$log_words"
}
