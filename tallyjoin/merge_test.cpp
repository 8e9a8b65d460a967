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

// A ranked input whose names each come a quota's worth of times, so that no line is refused
// while the quota table holds the list's pairings.
std::string name_of(const std::string& prefix, int i) { return prefix + std::to_string(i / quota); }
std::string ranked(const std::string& prefix, int from, int step, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += entry(name_of(prefix, i), from - i * step);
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

// The inputs take turns, A0 B0 A1 B1 ..., until the list is full.
TEST(Merge, StopsAfterListLengthIterations)
{
    const int each = list_length / 2 + 10;
    merged m = run(ranked("A", 10 * list_length, 2, each), ranked("B", 10 * list_length - 1, 2, each));
    std::string want;
    for (int i = 0; i < list_length; ++i)
        want += entry(name_of(i % 2 == 0 ? "A" : "B", i / 2), 10 * list_length - i);
    EXPECT_EQ(m.output, want);
    EXPECT_EQ(m.result.first.selected, (list_length + 1) / 2);
    EXPECT_EQ(m.result.second.selected, list_length / 2);
}

TEST(Merge, ExhaustedInputs)
{
    struct row {
        std::string one, two;
        int first_selected, second_selected;
        const char* why;
    };
    const int more = list_length + 20;
    const row cases[] = {
        {"", "", 0, 0, "both empty"},
        {ranked("A", 10 * more, 1, more), "", list_length, 0, "input 2 empty: input 1's first list_length"},
        {"", ranked("B", 10 * more, 1, more), 0, list_length, "input 1 empty: input 2's first list_length"},
        {ranked("A", 50, 1, 3), ranked("B", 900, 100, 5), 3, 5, "input 2 outlasts input 1"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        merged m = run(c.one, c.two);
        EXPECT_EQ(m.result.first.selected, c.first_selected);
        EXPECT_EQ(m.result.second.selected, c.second_selected);
    }
    EXPECT_EQ(run(ranked("A", 10 * more, 1, more), "").output, ranked("A", 10 * more, 1, list_length));
}

TEST(Merge, QuotaCountsBothInputsTogether)
{
    // Ann's lines one past her quota, taking turns between the inputs: the quota's go out, the
    // last is refused, in the input it came from.
    std::string inputs[2], want;
    for (int i = 0; i <= quota; ++i) {
        inputs[i % 2] += entry("Ann", 900 - 10 * i);
        if (i < quota)
            want += entry("Ann", 900 - 10 * i);
    }
    merged m = run(inputs[0] + entry("Cid", 10), inputs[1] + entry("Dan", 5));
    EXPECT_EQ(m.output, want + entry("Cid", 10) + entry("Dan", 5));
    EXPECT_EQ(m.result.first.smaller_passed, quota % 2 == 0 ? 1 : 0);
    EXPECT_EQ(m.result.second.smaller_passed, quota % 2 == 1 ? 1 : 0);
}

// Ann one line short of her quota, with a pending line in each input: the higher goes out.
TEST(Merge, TwoPendingLinesOfAPairingOneShortShareTheLastPlace)
{
    std::string first;
    for (int i = 0; i < quota - 1; ++i)
        first += entry("Ann", 900 - 10 * i);
    merged m = run(first + entry("Ann", 500), entry("Ann", 600, "Val", "3.4.1"));
    EXPECT_EQ(m.output, first + entry("Ann", 600, "Val", "3.4.1"));
    EXPECT_EQ(m.result.first.smaller_passed, 1) << "refused in its turn, for its own input";
}

TEST(Merge, SameNameWithOtherCodeOrLongerNameIsAnotherPairing)
{
    std::string one, two;
    const std::string twenty = "Abcdefghijklmnopqrst";
    for (int i = 0; i <= quota; ++i) {
        one += entry(twenty + "X", 900 - i) + entry("Bob", 800 - i, "Wiz");
        two += entry(twenty + "Y", 700 - i) + entry("Bob", 600 - i, "Arc");
    }
    merged m = run(one, two);
    EXPECT_EQ(m.result.first.selected, 2 * quota);
    EXPECT_EQ(m.result.first.smaller_passed, 2);
    EXPECT_EQ(m.result.second.selected, 2 * quota);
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
