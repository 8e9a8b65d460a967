#include "merge.h"
#include "test_lines.h"

#include <gtest/gtest.h>

namespace tallyjoin {
namespace {

using testing::entry;

struct merged {
    std::string output;
    merge_result result;
};

// Both streams are one, as when no output file is named.
merged run(const std::string& one, const std::string& two)
{
    merged m;
    scoreline::text_output out = scoreline::memory_output(m.output);
    merge_input first{scoreline::text_input(one)};
    merge_input second{scoreline::text_input(two)};
    m.result = merge(first, second, {out, out});
    return m;
}

std::string ranked(const std::string& prefix, int from, int step, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += entry(prefix + std::to_string(i), from - i * step);
    return text;
}

TEST(Merge, WorkedExample)
{
    merged m = run(entry("Ann", 900) + entry("Bob", 500) + entry("Cid", 300),
                   entry("Dan", 700) + entry("Bob", 500) + entry("Eve", 500) + entry("Fay", 100));
    EXPECT_EQ(m.output, entry("Ann", 900) + entry("Dan", 700) + entry("Eve", 500) +
                            entry("Bob", 500) + entry("Cid", 300) + entry("Fay", 100))
        << "equal scores advance input 2 first";
    EXPECT_EQ(m.result.end, merge_end::done);
    EXPECT_EQ(m.result.first.selected, 3);
    EXPECT_EQ(m.result.first.identical_passed, 0);
    EXPECT_EQ(m.result.second.selected, 3);
    EXPECT_EQ(m.result.second.identical_passed, 1);
    EXPECT_EQ(m.result.second.smaller_passed, 0);
}

// Input 1 is primed first, against an empty line 2: so input 2's first line is the one passed over.
TEST(Merge, PrimingReadsInputOneFirst)
{
    merged m = run(entry("Ann", 900), entry("Ann", 900) + entry("Bob", 500));
    EXPECT_EQ(m.output, entry("Ann", 900) + entry("Bob", 500));
    EXPECT_EQ(m.result.first.selected, 1);
    EXPECT_EQ(m.result.first.identical_passed, 0);
    EXPECT_EQ(m.result.second.selected, 1);
    EXPECT_EQ(m.result.second.identical_passed, 1);
}

TEST(Merge, StopsAfterOneHundredIterations)
{
    merged m = run(ranked("A", 1000, 2, 60), ranked("B", 999, 2, 60));
    std::string want;
    for (int i = 0; i < 50; ++i)
        want += entry("A" + std::to_string(i), 1000 - 2 * i) + entry("B" + std::to_string(i), 999 - 2 * i);
    EXPECT_EQ(m.output, want);
    EXPECT_EQ(m.result.first.selected, 50);
    EXPECT_EQ(m.result.second.selected, 50);
}

TEST(Merge, ExhaustedInputs)
{
    struct row {
        std::string one, two;
        int first_selected, second_selected;
        const char* why;
    };
    const row cases[] = {
        {"", "", 0, 0, "both empty"},
        {ranked("A", 1200, 1, 120), "", 100, 0, "input 2 empty: input 1's first 100"},
        {"", ranked("B", 1200, 1, 120), 0, 100, "input 1 empty: input 2's first 100"},
        {ranked("A", 50, 1, 3), ranked("B", 900, 100, 5), 3, 5, "input 2 outlasts input 1"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        merged m = run(c.one, c.two);
        EXPECT_EQ(m.result.first.selected, c.first_selected);
        EXPECT_EQ(m.result.second.selected, c.second_selected);
    }
    EXPECT_EQ(run(ranked("A", 1200, 1, 120), "").output, ranked("A", 1200, 1, 100));
}

TEST(Merge, QuotaCountsBothInputsTogether)
{
    // Ann has two lines in each input: three go out, the fourth is refused when it is read.
    merged m = run(entry("Ann", 900) + entry("Ann", 700) + entry("Cid", 10),
                   entry("Ann", 800) + entry("Ann", 600) + entry("Dan", 5));
    EXPECT_EQ(m.output, entry("Ann", 900) + entry("Ann", 800) + entry("Ann", 700) +
                            entry("Cid", 10) + entry("Dan", 5));
    EXPECT_EQ(m.result.second.smaller_passed, 1);
}

TEST(Merge, TwoPendingLinesOfAPairingAtTwoShareTheLastPlace)
{
    merged m = run(entry("Ann", 900) + entry("Ann", 800) + entry("Ann", 500),
                   entry("Ann", 600, "Val", "3.4.1"));
    EXPECT_EQ(m.output, entry("Ann", 900) + entry("Ann", 800) + entry("Ann", 600, "Val", "3.4.1"));
    EXPECT_EQ(m.result.first.smaller_passed, 1) << "refused in its turn, for its own input";
}

TEST(Merge, SameNameWithOtherCodeOrLongerNameIsAnotherPairing)
{
    std::string one, two;
    const std::string twenty = "Abcdefghijklmnopqrst";
    for (int i = 0; i < 4; ++i) {
        one += entry(twenty + "X", 900 - i) + entry("Bob", 800 - i, "Wiz");
        two += entry(twenty + "Y", 700 - i) + entry("Bob", 600 - i, "Arc");
    }
    merged m = run(one, two);
    EXPECT_EQ(m.result.first.selected, 6);
    EXPECT_EQ(m.result.first.smaller_passed, 2);
    EXPECT_EQ(m.result.second.selected, 6);
    EXPECT_EQ(m.result.second.smaller_passed, 2);
}

TEST(Merge, WarningsStandAmongTheMergedLines)
{
    const std::string foreign = entry("Zed", 300, "Val", "2.9.0");
    merged m = run(entry("Ann", 900) + foreign + entry("Cid", 100), entry("Bob", 500));
    EXPECT_EQ(m.output, entry("Ann", 900) + "Not a 3.3 version scorefile!\n" + foreign + "\n" +
                            entry("Bob", 500) + entry("Cid", 100));
}

}  // namespace
}  // namespace tallyjoin
