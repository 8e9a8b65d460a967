#!/usr/bin/env bash
# Each tool's table of messages is the whole of what it tells: its man page lists exactly the
# table's messages, in its order, each with its row's exit status; main tells every row and no
# message of its own, nor does the frame; and every message is held by a black-box test.
tallyjoin_page=$(realpath "$1")
rollorder_page=$(realpath "$2")
source_dir=$(realpath "$(dirname "$0")/..")
. "$(dirname "$0")/harness.sh"

# rows HEADER: a line "NAME<tab>STATUS<tab>TEXT" for each row of the table, read apart from the
# build's own reading of it.
rows() {
    perl -0777 -ne '
        s/"\s+"//g;
        my %code = /\b(exit_[a-z_]+) = (\d+)/g;
        $code{"scoreline::run_goes_on"} = "goes on";
        while (/scoreline::message ([a-z_]+)\{\s*([a-z_:]+), "([^"]*)",/g) {
            print "$1\t", ($code{$2} // "unknown $2"), "\t$3\n";
        }' "$1"
}

# listed PAGE: a line "STATUS<tab>TEXT" for each message of the page's DIAGNOSTICS, as it reads.
listed() {
    awk '/^\.SH/ { inside = ($0 == ".SH DIAGNOSTICS") }
         inside && tag { text = $0 }
         inside && status { print ($0 == "The run goes on." ? "goes on" : substr($0, 13, length($0) - 13)) "\t" text; status = 0 }
         inside && tag { tag = 0; status = 1 }
         inside && /^\.TP$/ { tag = 1 }' "$1" |
        sed -e 's/\\f[BIR]//g' -e 's/\\-/-/g' -e 's/\\e/\\/g'
}

check_tool() {
    local tool=$1 page=$2 header=$3 main=$4 row name status text wanted
    local table
    table=$(rows "$header")
    cases=$((cases + 1))
    [ -n "$table" ] || { failures=$((failures + 1)); echo "FAIL: $tool: no rows read from $header"; return; }
    wanted=$(while IFS=$'\t' read -r name status text; do
        text=${text//\{reason\}/: reason}
        printf '%s\t%s\n' "$status" "$(sed 's/{\([a-z_]*\)}/\1/g' <<<"$text")"
    done <<<"$table")
    cases=$((cases + 1))
    if [ "$(listed "$page")" != "$wanted" ]; then
        failures=$((failures + 1))
        echo "FAIL: $tool: the man page's messages are not the table's:"
        diff <(listed "$page") <(echo "$wanted") | sed 's/^/    /'
    fi
    while IFS=$'\t' read -r name status text; do
        cases=$((cases + 1))
        grep -q "messages::$name>" "$main" || { failures=$((failures + 1)); echo "FAIL: $tool: main never tells $name"; }
        # As the tests write it: each hole any text, an apostrophe perhaps escaped.
        local pattern
        pattern=$(sed -e 's/[][\.*^$+?()|]/\\&/g' -e 's/{[a-z_]*}/.*/g' -e "s/'/\\\\\\\\?'/g" <<<"$text")
        cases=$((cases + 1))
        grep -qE -- "$pattern" "$source_dir"/tests/*_cli.sh "$source_dir"/tests/messages.sh \
            "$source_dir"/tests/io_faults.sh "$source_dir"/tests/ways_in.sh "$source_dir"/tests/list_*.sh ||
            { failures=$((failures + 1)); echo "FAIL: $tool: no black-box test holds the message $text"; }
    done <<<"$table"
    cases=$((cases + 1))
    ! grep -n '"Can.t \|exit_with_text' "$main" ||
        { failures=$((failures + 1)); echo "FAIL: $tool: main tells a message that is not a row of the table"; }
    # The frame's own message (help or version not written) is one of every tool's rows.
    while read -r text; do
        cases=$((cases + 1))
        cut -f3 <<<"$table" | grep -qxF -- "$text" ||
            { failures=$((failures + 1)); echo "FAIL: $tool: the frame tells $text, which is no row of the table"; }
    done < <(perl -ne 'print "$1\n" while /exit_with_text\([^"]*"([^"]*)"/g' "$source_dir/scoreline/tool_frame.cpp")
}

check_tool tallyjoin "$tallyjoin_page" "$source_dir/tallyjoin/tallyjoin_messages.h" "$source_dir/tallyjoin/main.cpp"
check_tool rollorder "$rollorder_page" "$source_dir/rollorder/rollorder_messages.h" "$source_dir/rollorder/main.cpp"

# The checks fail where they must: each is run on a copy of tallyjoin's page, table or main with
# one fault, and must say so.
# fails_on WHY PAGE HEADER MAIN LINE: the checks of these files fail and write LINE.
fails_on() {
    local said
    said=$(cases=0 failures=0; check_tool tallyjoin "$2" "$3" "$4"; [ "$failures" != 0 ] && echo failed)
    cases=$((cases + 1))
    grep -qxF -- "$5" <<<"$said" && grep -qx failed <<<"$said" ||
        { failures=$((failures + 1)); echo "FAIL: the checks miss $1"; }
}
tallyjoin_header=$source_dir/tallyjoin/tallyjoin_messages.h tallyjoin_main=$source_dir/tallyjoin/main.cpp
sed '0,/^Exit status 4\.$/s//Exit status 2./' "$tallyjoin_page" >wrong_status.1
fails_on "a page with another exit status" wrong_status.1 "$tallyjoin_header" "$tallyjoin_main" \
    "FAIL: tallyjoin: the man page's messages are not the table's:"
sed 's/^}  \/\/ namespace messages$/inline constexpr scoreline::message never_told{exit_input, "No test holds this", "None."};\n&/' \
    "$tallyjoin_header" >extra_row.h
fails_on "a row the page lacks" "$tallyjoin_page" extra_row.h "$tallyjoin_main" \
    "FAIL: tallyjoin: the man page's messages are not the table's:"
fails_on "a row main never tells" "$tallyjoin_page" extra_row.h "$tallyjoin_main" \
    "FAIL: tallyjoin: main never tells never_told"
fails_on "a row no black-box test holds" "$tallyjoin_page" extra_row.h "$tallyjoin_main" \
    "FAIL: tallyjoin: no black-box test holds the message No test holds this"
{ cat "$tallyjoin_main"; echo 'void told() { scoreline::exit_with_text(exit_input, "Can'\''t say"); }'; } >own_message.cpp
fails_on "a message of main's own" "$tallyjoin_page" "$tallyjoin_header" own_message.cpp \
    "FAIL: tallyjoin: main tells a message that is not a row of the table"
finish
