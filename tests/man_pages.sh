#!/usr/bin/env bash
# The one test that holds the rules as they are meant to be, written out: a list of at most 100
# lines, a quota of 3 with 99 pairings kept, the log versions 3.3 and 3.4. Every other test takes
# the rules from the code (rules.sh), so that a rule changed in its one definition fails here
# alone, and says which rule differs. The man pages, as the build fills them in, state the rules
# the code keeps.
tallyjoin_page=$(realpath "$1")
rollorder_page=$(realpath "$2")
. "$(dirname "$0")/harness.sh"

# intended RULE VALUE WANT: the rule RULE, VALUE in the code, is WANT.
intended() {
    cases=$((cases + 1))
    [ "$2" = "$3" ] ||
        { failures=$((failures + 1)); echo "FAIL: a rule differs from the one intended: $1 $2 in the code, not $3"; }
}
intended "list length" "$list_length" 100
intended "quota" "$quota" 3
intended "number of pairings kept" "$own_rows" 99
intended "version prefixes" "${version_prefixes[*]}" "3.3. 3.4."

# states WHY PAGE TEXT: the page holds TEXT (lines of it, in a row).
states() {
    cases=$((cases + 1))
    local page
    page=$(cat "$2")$'\n'
    [[ $page == *"$3"* ]] || { failures=$((failures + 1)); echo "FAIL: $1: the page lacks: $3"; }
}
states "the list length" "$tallyjoin_page" "writes one ranked list of at most $list_length lines taken from both."
states "the merge's steps" "$tallyjoin_page" "The merge stops after $list_length steps"
states "the quota" "$tallyjoin_page" "No more than $quota lines of one pairing of name and code reach the output,"
states "the pairings kept" "$tallyjoin_page" "Pairings are kept for $own_rows names; all further names share one quota of $quota,"
# The prefixes as roff, in bold: ".B 3.3.", "or", ".BR 3.4. ;" (commas between more of them).
prefixes_roff="" count=${#version_prefixes[@]}
for ((i = 0; i < count; i++)); do
    prefix=${version_prefixes[i]}
    if ((i == count - 1)); then prefixes_roff+=".BR $prefix ;"$'\n'
    elif ((i == count - 2)); then prefixes_roff+=".B $prefix"$'\nor\n'
    else prefixes_roff+=".BR $prefix ,"$'\n'
    fi
done
states "the version prefixes" "$rollorder_page" $'not begin with\n'"$prefixes_roff"
for page in "$tallyjoin_page" "$rollorder_page"; do
    cases=$((cases + 1))
    ! grep -q '@[A-Z_]*@' "$page" || { failures=$((failures + 1)); echo "FAIL: $page keeps a rule unfilled"; }
done
finish
