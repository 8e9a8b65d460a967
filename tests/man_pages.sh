#!/usr/bin/env bash
# The man pages, as the build fills them in, state the rules as they are specified: a list of at
# most 100 lines, a quota of 3 with 99 pairings kept, and the log versions 3.3 and 3.4. The values
# stand here written out, so that a wrong rule in the code shows as a page that says it.
tallyjoin_page=$(realpath "$1")
rollorder_page=$(realpath "$2")
. "$(dirname "$0")/harness.sh"

# states WHY PAGE TEXT: the page holds TEXT (lines of it, in a row).
states() {
    cases=$((cases + 1))
    local page
    page=$(cat "$2")$'\n'
    [[ $page == *"$3"* ]] || { failures=$((failures + 1)); echo "FAIL: $1: the page lacks: $3"; }
}
states "the list length" "$tallyjoin_page" "writes one ranked list of at most 100 lines taken from both."
states "the merge's steps" "$tallyjoin_page" "The merge stops after 100 steps"
states "the quota" "$tallyjoin_page" "No more than 3 lines of one pairing of name and code reach the output,"
states "the pairings kept" "$tallyjoin_page" "Pairings are kept for 99 names; all further names share one quota of 3,"
states "the version prefixes" "$rollorder_page" $'not begin with\n.B 3.3.\nor\n.BR 3.4. ;\n'
for page in "$tallyjoin_page" "$rollorder_page"; do
    cases=$((cases + 1))
    ! grep -q '@[A-Z_]*@' "$page" || { failures=$((failures + 1)); echo "FAIL: $page keeps a rule unfilled"; }
done
finish
