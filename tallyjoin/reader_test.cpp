/*
 * Drives `lue` over one input held in memory and checks what it leaves behind: the score returned,
 * the pending `line`, the table rows, the counts and the text of both streams. A call settles the
 * line the call before it left and then reads on, so a line's score shows in one call and its
 * output and charge only in the next. The entry fed after the line under test gives that second
 * read somewhere to stop. What a second input would bring is set by hand, in `other` or straight
 * in the rows.
 */
#include "reader.h"
#include "test_lines.h"

#include <gtest/gtest.h>

namespace tallyjoin {
namespace {

using testing::entry;

// Gives an entry the form it has while pending. Exactly one character goes, so the argument must
// not be empty and must have nothing but its break to lose.
std::string trimmed(std::string line)
{
    line.pop_back();
    return line;
}

// One input in memory, with both output streams kept apart so each can be checked.
struct reader_fixture : ::testing::Test {
    // The strings stand before the outputs built on them, as members are initialised in the order
    // they are declared.
    std::string output_text;
    std::string warning_text;
    scoreline::text_output output = scoreline::memory_output(output_text);
    scoreline::text_output warnings = scoreline::memory_output(warning_text);
    quota_table taulu;
    input_counts counts;
    std::string line;
    std::string other;
    merge_input in;

    // Replaces the lines alone: `at_end`, `failed` and `line` stay as they were. A test that feeds
    // again must therefore stop calling before the end and clear `line` itself.
    void feed(const std::string& text) { in.lines = scoreline::text_input(text); }
    std::int32_t call() { return lue(in, line, {output, warnings}, counts, other, taulu); }
};

TEST_F(reader_fixture, FirstCallOnlyReadsAndClaimsARow)
{
    feed(entry("Ann", 900) + entry("Bob", 500));
    EXPECT_EQ(call(), 900);
    EXPECT_EQ(output_text, "");
    EXPECT_EQ(line, trimmed(entry("Ann", 900)));
    EXPECT_EQ(taulu.rows[0].name, "Ann");
    EXPECT_EQ(taulu.rows[0].code, "Val");
    EXPECT_EQ(taulu.rows[0].count, 0) << "claimed, not yet charged";

    EXPECT_EQ(call(), 500);
    EXPECT_EQ(output_text, entry("Ann", 900));
    EXPECT_EQ(taulu.rows[0].count, 1);
    EXPECT_EQ(taulu.rows[1].name, "Bob");

    // Bob is settled before the read meets the end, so the last entry is written by the call that
    // returns -1.
    EXPECT_EQ(call(), -1);
    EXPECT_TRUE(in.at_end);
    EXPECT_EQ(output_text, entry("Ann", 900) + entry("Bob", 500));
    EXPECT_EQ(line, trimmed(entry("Bob", 500))) << "the settled line stays at the end";
    // `at_end` is tested before the settling; otherwise Bob, still in `line`, would be written a
    // second time.
    EXPECT_EQ(call(), -1) << "an input at its end is not read again";
    EXPECT_EQ(counts.selected, 2);
}

TEST_F(reader_fixture, QuotaComesBeforeTheDuplicateCheck)
{
    // Ann fails both checks here, with her row at 3 of 3 and her line equal to `other`, so the
    // counts tell which check came first.
    taulu.rows[0] = {"Ann", "Val", quota};
    other = trimmed(entry("Ann", 900));
    feed(entry("Ann", 900) + entry("Bob", 400));
    EXPECT_EQ(call(), 400);
    EXPECT_EQ(counts.smaller_passed, 1);
    EXPECT_EQ(counts.identical_passed, 0);
}

TEST_F(reader_fixture, DuplicateCheckComparesTheTrimmedLine)
{
    other = trimmed(entry("Ann", 900));
    // The line is compared before its row is claimed: row 0 is found free for Ann, left alone, and
    // then taken by Bob.
    feed(trimmed(entry("Ann", 900)) + " \t\r\n" + entry("Bob", 400));
    EXPECT_EQ(call(), 400);
    EXPECT_EQ(counts.identical_passed, 1);
    EXPECT_EQ(taulu.rows[0].name, "Bob") << "a passed-over line claims no row";
}

TEST_F(reader_fixture, PendingLineOverItsQuotaIsChargedAndRefused)
{
    feed(entry("Ann", 900) + entry("Bob", 400));
    call();
    // The row fills between the two calls, so a line that passed the check on reading fails the
    // one on writing: 3 is refused and becomes 4.
    taulu.rows[0].count = quota;
    call();
    EXPECT_EQ(output_text, "");
    EXPECT_EQ(counts.smaller_passed, 1);
    EXPECT_EQ(taulu.rows[0].count, quota + 1) << "charged whether or not it goes out";
}

TEST_F(reader_fixture, WriteTestUsesTheLineScannedAgainAfterTrimming)
{
    // Without a comma, the name read includes the trailing blanks; written, it no longer does.
    const std::string no_comma = "3.3.0 50 1 1 1 1 1 1 1 1 1 Val Hum Fem Law Ann   \n";
    feed(no_comma + entry("Bob", 40));
    call();
    EXPECT_EQ(taulu.rows[0].name, "Ann   \n");
    call();
    EXPECT_EQ(output_text, "3.3.0 50 1 1 1 1 1 1 1 1 1 Val Hum Fem Law Ann\n");
    // Row 0 holds the name with its blanks and break, the second scan gives plain "Ann", and the
    // free row 1 ends the search.
    EXPECT_EQ(taulu.rows[0].count, 0);
    EXPECT_EQ(taulu.rows.back().count, 1) << "no row matched: the overflow row pays";
}

TEST_F(reader_fixture, WriteTestRefusesWithoutCharging)
{
    struct row {
        std::string line;
        std::int32_t read_score;
        const char* why;
    };
    const row cases[] = {
        {entry("Ann", 0), 0, "a score of 0"},
        {entry("Ann", -5), -5, "a negative score"},
        {entry("Ann", 50, "Val", "3.2.0"), 50, "version 3.2: no warning, never written"},
        {entry("Ann", 50, "Val", "4.3.0"), 0, "major 4: warned and waits with 0"},
        {"\n", 0, "a blank line"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        taulu = {};
        counts = {};
        // A Bob left over from the case before would pass the write test and be written by the
        // first call.
        line.clear();
        output_text.clear();
        feed(c.line + entry("Bob", 10));
        EXPECT_EQ(call(), c.read_score);
        EXPECT_EQ(call(), 10);
        EXPECT_EQ(output_text, "");
        // Bob has only been read so far, so a count above 0 could come from the refused line
        // alone.
        EXPECT_EQ(counts.selected + counts.smaller_passed + counts.identical_passed, 0);
        for (const quota_row& r : taulu.rows)
            EXPECT_EQ(r.count, 0);
    }
}

TEST_F(reader_fixture, VersionWarningGoesToStandardOutputAndTheLineStays)
{
    const std::string minor5 = entry("Ann", 50, "Val", "3.5.0");
    feed(minor5 + entry("Bob", 10));
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(warning_text, "Not a 3.3 version scorefile!\n" + minor5 + "\n");
    // The warning sets the score to 0 in the scanned fields, not in the line: the second scan
    // finds 50 again, and the write test has no upper limit for the minor number.
    EXPECT_EQ(call(), 10);
    EXPECT_EQ(output_text, minor5) << "minor 5 with a positive score is written in its turn";
}

TEST_F(reader_fixture, TrimmingKeepsTheFirstSixCharacters)
{
    struct row {
        std::string line;
        std::string pending;
    };
    // "ab    \n" has 7 characters and loses only its break; "abcde\n" has exactly 6 and keeps even
    // that.
    const row cases[] = {{"ab    \n", "ab    "}, {"abcdefg \n", "abcdefg"}, {"\n", "\n"},
                         {"abcde\n", "abcde\n"}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.line);
        line.clear();
        feed(c.line + entry("Bob", 1));
        call();
        EXPECT_EQ(line, c.pending);
    }
}

TEST_F(reader_fixture, UnreachedValuesCarryOverWithinACall)
{
    // The blank line scans nothing, so it keeps Ann's name and code and so Ann's full quota.
    taulu.rows[0] = {"Ann", "Val", quota};
    // One call reads all three lines into the same fields: Ann is passed over first, then the
    // blank line, then Bob finds a free row.
    feed(entry("Ann", 900) + "\n" + entry("Bob", 10));
    EXPECT_EQ(call(), 10);
    EXPECT_EQ(counts.smaller_passed, 2);
}

TEST_F(reader_fixture, OverflowRowSharesOneQuota)
{
    for (std::size_t i = 0; i < quota_table::own_rows; ++i)
        taulu.rows[i] = {"P" + std::to_string(i), "Val", 1};
    // The newcomer has had no line written, yet is refused because the shared row is full; P5 has
    // its own row at 1 and gets through.
    taulu.rows.back().count = quota;
    feed(entry("Newcomer", 90) + entry("P5", 80));
    EXPECT_EQ(call(), 80);
    EXPECT_EQ(counts.smaller_passed, 1);
}

// The table's shape is part of what a run gives: `own_rows` rows of their own, then one shared
// row. The newcomer comes with one own row left, and with none.
TEST_F(reader_fixture, OwnRowsThenOneSharedRow)
{
    constexpr std::size_t last_own = quota_table::own_rows - 1, shared = quota_table::own_rows;
    ASSERT_EQ(taulu.rows.size(), shared + 1);
    for (std::size_t taken : {last_own, shared}) {
        SCOPED_TRACE(taken);
        const bool row_left = taken == last_own;
        taulu = {};
        for (std::size_t i = 0; i < taken; ++i)
            taulu.rows[i] = {"P" + std::to_string(i), "Val", 1};
        line.clear();
        feed(entry("Newcomer", 90) + entry("Other", 80));
        call();
        EXPECT_EQ(taulu.rows[last_own].name, row_left ? "Newcomer" : "P" + std::to_string(last_own));
        EXPECT_EQ(taulu.rows[shared].name, row_left ? "" : "Newcomer") << "the shared row";
        // The names are checked before this call because it also reads Other, which takes over the
        // name of the shared row when that row's count is still 0.
        call();
        EXPECT_EQ(taulu.rows[last_own].count, 1) << "the newcomer's own row, or the last owner's untouched";
        EXPECT_EQ(taulu.rows[shared].count, row_left ? 0 : 1) << "the newcomer is charged to the shared row";
    }
}

TEST_F(reader_fixture, LinesWithoutACodeAreChargedToTheSharedRow)
{
    // A scan that stops before field 14 keeps the empty code and name the call started with.
    // One code-less line past the quota.
    const std::string codeless = "3.3.0 100 1 2 3 4 5 6 7 8 9\n";
    std::string text;
    for (int i = 0; i <= quota; ++i)
        text += codeless;
    feed(text + entry("Ann", 70) + entry("Bob", 60));
    // Five calls for four code-less lines: the first only reads, the next four settle one each,
    // and the fifth also reads Ann. On reading, each of the four finds row 0 free with count 0, so
    // the quota can stop them only on writing.
    for (int i = 0; i <= quota + 1; ++i)
        call();
    EXPECT_EQ(taulu.rows.back().count, quota + 1) << "every code-less line";
    EXPECT_EQ(counts.smaller_passed, 1) << "the last of them";
    EXPECT_EQ(taulu.rows[0].name, "Ann") << "the first row stayed free for Ann's pending line";
    EXPECT_EQ(taulu.rows[0].count, 0);
    call();
    EXPECT_EQ(counts.selected, quota + 1) << "the code-less lines the quota lets through, and Ann";
}

TEST_F(reader_fixture, EmptyNamesArePairingsLikeAnyOther)
{
    std::string text;
    for (int i = 0; i <= quota; ++i)
        text += entry("", 90 - i) + entry("", 50 - i, "Wiz");
    // A row counts as free by its empty code, not its empty name, so these nameless entries hold
    // rows 0 and 1.
    feed(text + entry("Bob", 1));
    while (call() != -1) {
    }
    EXPECT_EQ(counts.selected, 2 * quota + 1) << "the quota of each code, and Bob";
    EXPECT_EQ(counts.smaller_passed, 2);
    EXPECT_EQ(taulu.rows[0].code, "Val");
    EXPECT_EQ(taulu.rows[1].code, "Wiz");
    // The fourth line of each code is refused on reading, which charges nothing, so the count
    // stays at 3.
    EXPECT_EQ(taulu.rows[0].count, quota);
}

TEST_F(reader_fixture, FinalLineWithoutBreakIsNeverTaken)
{
    feed(entry("Ann", 900) + trimmed(entry("Bob", 500)));
    call();
    // Ann is settled first; `line` is assigned only after a whole line was read, so Bob's text
    // never reaches it.
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(output_text, entry("Ann", 900));
    EXPECT_EQ(line, trimmed(entry("Ann", 900)))
        << "the unused line is not kept for the other input's duplicate check";
}

TEST_F(reader_fixture, LongLinesAndLongNamesStayWhole)
{
    const std::string long_name = std::string(300, 'N');
    // The 500 characters follow the name: the row must hold the 300 letters alone, the output the
    // entire line.
    const std::string long_line = trimmed(entry(long_name, 70)) + std::string(500, 'x') + "\n";
    feed(long_line + entry("Bob", 5));
    call();
    call();
    EXPECT_EQ(output_text, long_line);
    EXPECT_EQ(taulu.rows[0].name, long_name);
}

}  // namespace
}  // namespace tallyjoin
