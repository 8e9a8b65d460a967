#include "key_sort.h"
#include "output_pass.h"
#include "read_pass.h"
#include "test_print.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

namespace rollorder {
namespace {

std::string log_line(int score, int tiekey, const std::string& name = "Ann",
                     const std::string& version = "3.4.2")
{
    return version + " " + std::to_string(score) + " 0 12 14 0 61 0 20261211 " +
           std::to_string(tiekey) + " 1002 Sam Hum Mal Law " + name + ",killed by a jackal\n";
}

struct ranked {
    std::string output;
    std::int64_t count;
    std::int64_t capacity;
};

ranked rank_text(const std::string& content)
{
    key_array keys;
    EXPECT_EQ(read_keys(content, keys), ranking_end::done);
    EXPECT_TRUE(sort_keys(keys.keys, static_cast<std::size_t>(keys.count)));
    ranked r;
    // An output buffer of a few lines, so that it fills and is sent on many times.
    scoreline::text_output out = scoreline::memory_output(r.output, 300);
    EXPECT_EQ(write_mapped(content, keys.keys, static_cast<std::size_t>(keys.count), out), ranking_end::done);
    scoreline::flush(out);
    r.count = keys.count;
    r.capacity = keys.capacity;
    std::free(keys.keys);
    return r;
}

TEST(Vertaa, OrdersByScoreThenTiekeyOverTheWholeRange)
{
    struct row {
        linekey first, second;
        int want;
        const char* why;
    };
    const row cases[] = {
        {{101, 50, 0, 0}, {100, 7, 0, 0}, -1, "higher score first"},
        {{100, 7, 0, 0}, {100, 9, 0, 0}, -1, "equal scores: lower tiekey first"},
        {{100, 9, 5, 0}, {100, 9, 1, 0}, 0, "both equal: the position is not read"},
        {{INT_MAX, 0, 0, 0}, {INT_MIN, 0, 0, 0}, -1, "the extremes of the score"},
        {{INT_MIN, 0, 0, 0}, {INT_MAX, 0, 0, 0}, 1, "the extremes, the other way"},
        {{0, INT_MIN, 0, 0}, {0, INT_MAX, 0, 0}, -1, "the extremes of the tiekey"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vertaa(c.first, c.second), c.want);
        EXPECT_EQ(vertaa(c.second, c.first), -c.want);
    }
}

TEST(Ranking, RanksByScoreThenTiekeyWithTiesInFileOrder)
{
    const std::string content = log_line(100, 9, "B") + log_line(101, 50, "A") +
                                log_line(100, 7, "C") + log_line(100, 9, "D") +
                                log_line(100, 9, "B") + log_line(INT_MIN, INT_MAX, "E") +
                                log_line(INT_MAX, INT_MIN, "F");
    EXPECT_EQ(rank_text(content).output,
              log_line(INT_MAX, INT_MIN, "F") + log_line(101, 50, "A") + log_line(100, 7, "C") +
                  log_line(100, 9, "B") + log_line(100, 9, "D") + log_line(100, 9, "B") +
                  log_line(INT_MIN, INT_MAX, "E"));
}

TEST(Ranking, ReadPassStopsWhereItMust)
{
    const std::string a = log_line(5, 1, "A"), b = log_line(9, 1, "B");
    struct row {
        std::string content;
        std::string want;
        const char* why;
    };
    const row cases[] = {
        {"", "", "an empty log"},
        {"\n" + a, "", "a blank first line"},
        {"Murkdelve scores\n" + a, "", "a heading"},
        {a + log_line(7, 1, "X", "9.9.0") + b, a, "a line of another version stops the pass"},
        {a + " " + b, a, "leading white space is no version prefix"},
        {a + b.substr(0, b.size() - 1), a, "a last line without its break"},
        {"3.4.\n" + a, a + "3.4.\n", "a bare prefix is accepted with keys of 0"},
        {"3.4.2 x\n" + b, b + "3.4.2 x\n", "an unreadable score is 0"},
        {a + "3.4.2 100% done %s %d\n", "3.4.2 100% done %s %d\n" + a, "formatting characters"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rank_text(c.content).output, c.want);
    }
    for (std::string_view prefix : version_prefixes) {
        SCOPED_TRACE(prefix);
        const std::string line = log_line(7, 1, "C", std::string(prefix) + "1");
        EXPECT_EQ(rank_text(a + line + b).output, b + line + a) << "every version's lines count";
    }
}

// The bytes after a stop line's first ones are never read: here they lie on a page that may not
// be read at all, as a tail of gigabytes need not be.
TEST(Ranking, StopLineIsJudgedByItsFirstBytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* block = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_EQ(::mprotect(block + page, page, PROT_NONE), 0);
    const std::string lines = log_line(5, 1, "A") + log_line(9, 1, "B");
    const std::size_t stop = page - 8;  // the stop line's first 8 bytes end the readable page
    std::memset(block, '\n', stop);
    std::memcpy(block + stop - lines.size(), lines.data(), lines.size());
    std::memset(block + stop, 0, 8);
    const std::string_view content(block + stop - lines.size(), lines.size() + 8 + page);
    key_array keys;
    EXPECT_EQ(read_keys(content, keys), ranking_end::done);
    EXPECT_EQ(keys.count, 2);
    std::free(keys.keys);
    ::munmap(block, 2 * page);
}

TEST(Ranking, GrowsInStepsOfOneThousandBeforeEveryRead)
{
    struct row {
        int lines;
        std::int64_t capacity;
    };
    for (row c : {row{0, 1000}, row{999, 1000}, row{1000, 2000}, row{1001, 2000}, row{16384, 17000},
                  row{16385, 17000}, row{17000, 18000}}) {
        SCOPED_TRACE(c.lines);
        std::string content;
        for (int i = 0; i < c.lines; ++i)
            content += log_line(i, 0);
        ranked r = rank_text(content);
        EXPECT_EQ(r.count, c.lines);
        EXPECT_EQ(r.capacity, c.capacity);
        std::string want;
        for (int i = c.lines - 1; i >= 0; --i)
            want += log_line(i, 0);
        EXPECT_EQ(r.output, want);
    }
}

TEST(Ranking, LongLinesAndCarriageReturns)
{
    const std::string long_line = log_line(3, 1, std::string(5000, 'L'));
    const std::string content = long_line + "3.4.2 9 0 0 0 0 0 0 0 1 x\r\n" + "3.4.2 4 0 0 0 0 0 0 0 1 \ry\n";
    EXPECT_EQ(rank_text(content).output,
              "3.4.2 9 0 0 0 0 0 0 0 1 x\n3.4.2 4 0 0 0 0 0 0 0 1 \ry\n" + long_line);
}

// A key holds the length of a line of up to 65,535 bytes with its break; a longer line is found
// again by its break. Either way the line goes out whole, a CR before its LF dropped.
TEST(Ranking, LinesAroundTheLongestHeldLength)
{
    for (const char* line_break : {"\n", "\r\n"}) {
        std::string content, want;
        for (std::size_t length : {65534, 65535, 65536, 65537}) {
            const std::string start = "3.4.2 " + std::to_string(length) + " 0 0 0 0 0 0 0 1 ";
            const std::string line = start + std::string(length - start.size() - std::strlen(line_break), 'L');
            content += line + line_break;
            want.insert(0, line + "\n");
        }
        SCOPED_TRACE(line_break[0] == '\r' ? "CR LF" : "LF");
        EXPECT_EQ(rank_text(content).output, want);
    }
}

TEST(Ranking, OutputPassNoticesALineThatIsNoLongerWhole)
{
    const std::string first = log_line(5, 1), second = log_line(9, 1);
    const std::string content = first + second;
    for (bool ranked : {false, true}) {
        for (std::size_t cut : {std::size_t{3}, second.size() + 1}) {
            SCOPED_TRACE(testing::Message() << (ranked ? "ranked" : "in file order") << ", cut by " << cut);
            key_array keys;
            read_keys(content, keys);
            if (ranked)
                sort_keys(keys.keys, static_cast<std::size_t>(keys.count));
            std::string sink;
            scoreline::text_output out = scoreline::memory_output(sink, 300);
            EXPECT_EQ(write_mapped(std::string_view(content).substr(0, content.size() - cut), keys.keys,
                                   static_cast<std::size_t>(keys.count), out),
                      ranking_end::changed);
            std::free(keys.keys);
        }
    }
}

// A line rewritten after the read pass: with the same score, one byte shorter or longer, so that
// its break is no longer where the read pass saw it; or with another score and the same length,
// both where the line is held to be checked before the buffer goes out and where, longer than the
// buffer, it is checked as it is put.
TEST(Ranking, OutputPassNoticesARewrittenLine)
{
    const std::string first = log_line(5, 1), long_name(400, 'B');
    struct row {
        const char* why;
        std::string read, rewritten;
    };
    const row cases[] = {
        {"break one byte earlier", log_line(9, 1, "Bea"), log_line(9, 1, "Be")},
        {"break one byte later", log_line(9, 1, "Bea"), log_line(9, 1, "Beat")},
        {"another score", log_line(9, 1, "Bea"), log_line(8, 1, "Bea")},
        {"another score, a line longer than the buffer", log_line(9, 1, long_name), log_line(8, 1, long_name)},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        key_array keys;
        read_keys(first + c.read, keys);
        sort_keys(keys.keys, static_cast<std::size_t>(keys.count));
        const std::string rewritten = first + c.rewritten;
        std::string sink;
        scoreline::text_output out = scoreline::memory_output(sink, 300);
        EXPECT_EQ(write_mapped(rewritten, keys.keys, static_cast<std::size_t>(keys.count), out), ranking_end::changed);
        std::free(keys.keys);
    }
}

}  // namespace
}  // namespace rollorder

namespace rollorder {
namespace {

// The sort must give what the reference gives: ties, extremes and sizes around the sort's
// thresholds, keys drawn from few values so that runs of equal keys are long, and keys spread as
// a log kept for years spreads them.
TEST(KeySort, GivesTheReferenceOrder)
{
    std::uint64_t state = 7;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 32);
    };
    const std::int32_t values[] = {INT_MIN, INT_MIN + 1, -256, -1, 0, 1, 255, 256, 65536, INT_MAX};
    struct spread {
        const char* name;
        std::function<linekey(std::size_t key)> pick;
    };
    auto both = [](std::int32_t score, std::int32_t tiekey) { return linekey{score, tiekey, 0, 0}; };
    auto spreads = [&](std::size_t size) {
      return std::vector<spread>{
        {"one value", [&](std::size_t) { return both(values[0], values[0]); }},
        {"three values", [&](std::size_t) { return both(values[3 + next() % 3], values[3 + next() % 3]); }},
        {"a narrow range", [&](std::size_t) { return both(static_cast<std::int32_t>(next() % 5000) - 2500, static_cast<std::int32_t>(next() % 50)); }},
        {"ten values, the extremes among them", [&](std::size_t) { return both(values[next() % 10], values[next() % 10]); }},
        {"any value", [&](std::size_t) { return both(static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next())); }},
        {"scores of any magnitude, dates rising",
         [&](std::size_t key) { return both(static_cast<std::int32_t>(next() >> (next() % 32)), static_cast<std::int32_t>(19950101 + key / 3)); }},
        {"all equal but the second, which ranks first, and the last, which ranks last",
         [&](std::size_t key) { return both(7, key == 1 ? 6 : key == size - 1 ? 8 : 7); }},
        // A run of equal keys longer than any block the sort takes at once.
        {"one value, the extremes once",
         [&](std::size_t key) { return key == 0 ? both(INT_MIN, INT_MIN) : key == 1 ? both(INT_MAX, INT_MAX) : both(7, 7); }},
      };
    };
    for (std::size_t size : {0u, 1u, 2u, 47u, 48u, 49u, 300u, 5000u, 32768u, 32769u, 100000u}) {
        for (const spread& c : spreads(size)) {
            SCOPED_TRACE(testing::Message() << size << " keys, " << c.name);
            std::vector<linekey> keys(size);
            for (std::size_t i = 0; i < size; ++i) {
                keys[i] = c.pick(i);
                keys[i].position = i * 100;
            }
            std::vector<linekey> want = keys;
            reference_sort(want.data(), size);
            ASSERT_TRUE(sort_keys(keys.data(), size));
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(keys[i].position, want[i].position) << "at " << i;
        }
    }
}

// More keys than the scratch block holds, with a split leaving a bucket of exactly two keys for
// each of its values but one: pairs in file order, pairs the other way round, and pairs of equal
// keys, which must stay in file order. The first split is by the score's magnitude; keys of one
// score are split by the top 9 bits of their range.
TEST(KeySort, BucketsOfTwoComeOutInOrder)
{
    struct row {
        const char* split;
        std::function<linekey(std::int32_t bucket, std::int32_t tiekey)> pair;
        std::int32_t buckets;
    };
    const row cases[] = {
        // Powers of two lie in steps of their own, both above 0 and below.
        {"by the score's magnitude",
         [](std::int32_t b, std::int32_t tiekey) {
             return linekey{b <= 30 ? std::int32_t{1} << b : -(std::int32_t{1} << (b - 31)), tiekey, 0, 0};
         },
         62},
        // With the tiekeys from 0 to 511 << 22 + 1, tiekey b << 22 gives digit b.
        {"by the top bits of one score's range",
         [](std::int32_t b, std::int32_t tiekey) { return linekey{0, (b << 22) + tiekey, 0, 0}; }, 512},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.split);
        std::vector<linekey> keys;
        for (std::int64_t i = 0; i < 36000; ++i)
            keys.push_back({0, static_cast<std::int32_t>(i % 2), 0, 0});
        for (std::int32_t bucket = 1; bucket < c.buckets; ++bucket) {
            const std::int32_t first = bucket % 3 == 0 ? 1 : 0, second = bucket % 3 == 1 ? 1 : 0;
            keys.push_back(c.pair(bucket, first));
            keys.push_back(c.pair(bucket, second));
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i].position = i;
        std::vector<linekey> want = keys;
        reference_sort(want.data(), want.size());
        ASSERT_TRUE(sort_keys(keys.data(), keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(keys[i].position, want[i].position) << "at " << i;
    }
}

}  // namespace
}  // namespace rollorder
