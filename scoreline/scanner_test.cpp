#include "scanner.h"

#include <gtest/gtest.h>

#include <climits>

namespace scoreline {
namespace {

// Values no scan produces from the cases below, so an unreached destination shows.
record_fields preset()
{
    record_fields f;
    f.major = -11;
    f.minor = -22;
    f.score = -33;
    f.code = "old";
    f.name = "kept";
    return f;
}

TEST(ScanRecord, SetsWhatItReachesAndKeepsTheRest)
{
    const record_fields untouched = preset();
    struct row {
        const char* text;
        record_fields want;
        const char* why;
    };
    const row cases[] = {
        {"3.4.2 15230 1 27 0 512 31 4 1200 1049512 3 Val Hum Fem Law Brunhild,died\n",
         {3, 4, 15230, "Val", "Brunhild"}, "a whole line"},
        {" \t3.3.0 7 1 1 1 1 1 1 1 1 1 Wiz Elf Mal Cha Ann Lee,x\n", {3, 3, 7, "Wiz", "Ann Lee"},
         "leading white space and a name with a blank"},
        {"3.4 100 1 1 1 1 1 1 1 1 1 Wiz Elf Mal Cha Ann,x\n",
         {3, 4, untouched.score, untouched.code, untouched.name}, "a two-part version"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 Wizz w15 w16 w17 Ann,x\n", {3, 4, 5, "Wiz", "w17 Ann"},
         "a four-letter code moves every later word on"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 Wiz a b c Ann  \r\n", {3, 4, 5, "Wiz", "Ann  \r\n"},
         "no comma: the name runs to the end of the text"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 Wiz a b c, Ann,x\n", {3, 4, 5, "Wiz", "Ann"},
         "a comma glued to field 17 belongs to its word"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 Wiz a b c ,x\n", {3, 4, 5, "Wiz", ""},
         "white space then a comma: an empty name"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 Wiz a b c \n", {3, 4, 5, "Wiz", untouched.name},
         "nothing after field 17: no name"},
        {"3.4.2 -40 1 1 1 1 1 1 1 1 1 Wiz a b c Ann,x\n", {3, 4, -40, "Wiz", "Ann"},
         "a negative score"},
        {"3.4.2 +40 1 1 1 1 1 1 1 1 1 Wiz a b c Ann,x\n", {3, 4, 40, "Wiz", "Ann"},
         "a plus sign"},
        {"3.4.2 99999999999 1 1 1 1 1 1 1 1 1 W a b c A,x\n", {3, 4, INT_MAX, "W", "A"},
         "a score above the range clamps"},
        {"3.4.2 -99999999999 1 1 1 1 1 1 1 1 1 W a b c A,x\n", {3, 4, INT_MIN, "W", "A"},
         "a score below the range clamps"},
        {"3.4.2 2147483648 1 1 1 1 1 1 1 1 1 W a b c A,x\n", {3, 4, INT_MAX, "W", "A"},
         "one past the largest value"},
        {"3.4.2 -2147483648 1 1 1 1 1 1 1 1 1 W a b c A,x\n", {3, 4, INT_MIN, "W", "A"},
         "the smallest value exactly"},
        {"3.4.2 - 5 1 1 1 1 1 1 1 1 1 W a b c A,x\n",
         {3, 4, untouched.score, untouched.code, untouched.name}, "a sign without digits"},
        {"3 .4.2 5\n", {3, untouched.minor, untouched.score, untouched.code, untouched.name},
         "white space before a dot"},
        {"3. 4. 2 5 1 1 1 1 1 1 1 1 1 W a b c A,x\n", {3, 4, 5, "W", "A"},
         "white space after a dot is skipped by the next number"},
        {"3.4.2 5 1 1 1 1 1 1 x 1 1 W a b c A,x\n", {3, 4, 5, untouched.code, untouched.name},
         "a word where a skipped number stands"},
        {"\n", untouched, "a blank line"},
        {"", untouched, "empty text"},
        {"Score list\n", untouched, "a heading"},
        {"3.4.2 5 1 1 1 1 1 1 1 1 1 W a b\n", {3, 4, 5, "W", untouched.name},
         "too few words"},

    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        record_fields got = preset();
        scan_record(c.text, got);
        EXPECT_EQ(got.major, c.want.major);
        EXPECT_EQ(got.minor, c.want.minor);
        EXPECT_EQ(got.score, c.want.score);
        EXPECT_EQ(got.code, c.want.code);
        EXPECT_EQ(got.name, c.want.name);
    }
}

TEST(ScanRecord, TreatsANulByteAsAnOrdinaryCharacter)
{
    record_fields got = preset();
    std::string text("3.4.2 5 1 1 1 1 1 1 1 1 1 W a b c A\0B,x\n", 38);
    scan_record(text, got);
    EXPECT_EQ(got.name, std::string("A\0B", 3));
}

TEST(ScanLog, ReadsScoreAndTiekey)
{
    struct row {
        std::string text;
        std::int32_t score;
        std::int32_t tiekey;
        const char* why;
    };
    const row cases[] = {
        {"3.4.2 15230 1 27 0 512 31 4 1200 1049512 3 Val Hum Fem Law Brunhild,died\n", 15230,
         1049512, "a whole line"},
        {"3.3.0 -5 1 1 1 1 1 1 1 -2147483648\n", -5, INT_MIN, "field 12 is the last one read"},
        {"3.4.0 5 1 1 1 1 1 1 1 99999999999\n", 5, INT_MAX, "a tiekey above the range clamps"},
        {"3.4.0 5 1 1 1 1 1 1 1\n", 5, -2, "too few fields: no tiekey"},
        {"3.4.0 x 1 1 1 1 1 1 1 9\n", -1, -2, "no score: nothing else either"},
        {"3.4 5 1 1 1 1 1 1 1 9\n", -1, -2, "a two-part version"},
        {"3.4.2 18 02 27 1" + std::string(38, ' ') + "-1 1 1 1 -", 18, -2,
         "a lone minus as the 64th character is no number"},
        // "3.4.2 7 1 1 1 1 1 1 1" is 21 bytes: after 35 blanks the tiekey takes bytes 56 to 62
        // (counted from 0), and the blank after it is the last byte of the first 64.
        {"3.4.2 7 1 1 1 1 1 1 1" + std::string(35, ' ') + "1234567 " + std::string(20, 'x') + "\n", 7,
         1234567, "a tiekey that ends just inside the first 64 bytes"},
        {"3.4.2 7 1 1 1 1 1 1 1" + std::string(38, ' ') + "1234567 " + std::string(20, 'x') + "\n", 7,
         1234567, "a tiekey that runs past them"},
        {"3.4.2 7 1 1 1 1 1 1 1" + std::string(41, ' ') + "12345678 " + std::string(20, 'x') + "\n", 7,
         12345678, "a tiekey that starts on their last but one byte"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        log_fields got{-1, -2};
        scan_log(c.text, got);
        EXPECT_EQ(got.score, c.score);
        EXPECT_EQ(got.tiekey, c.tiekey);
    }
}

}  // namespace
}  // namespace scoreline

namespace scoreline {
namespace {

struct mutator {
    std::uint64_t state;
    std::uint64_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
};

bool same(const record_fields& a, const record_fields& b)
{
    return a.major == b.major && a.minor == b.minor && a.score == b.score && a.code == b.code &&
           a.name == b.name;
}

// The shortcut for plain lines must give what the scan by steps gives, on lines near the plain
// form and on the way out of it: each case is a valid line with a few bytes changed or cut.
TEST(ScanShortcut, AgreesWithTheScanByStepsOnDamagedLines)
{
    const std::string bases[] = {
        "3.4.3 8051853 1 35 36 158 264 1 20260512 20260512 22811 Kni Dwa Mal Cha Bruvel,drowned\n",
        "3.3.0 -5 -1 2 3 4 5 6 -2147483648 99999999999 +7 Val Hum Fem Law Ann Lee,x\n",
        "3.4.3 1 2 3 4 5 6 7 8 9 10 W a b c N\n",
        "33.44.55 123456789 1 1 1 1 1 1 123456789 1234567890 1 Wizard w x y Zed,z\n",
        "3.4.3 8051853 1 35 36 158 264 1 20260512 20260512 22811 Kni Dwa Mal Cha Bruvel Stone,"
        "drowned in a moat on level 12, while fleeing from a very angry soldier ant\n",
        "3.4.3 805 1 35 36 158 264 1 20260512 20260512 22811 Kn Dwa Mal Cha,  Two Names Without A"
        " Comma Anywhere In The Rest Of This Rather Long Line\n",
    };
    const char noise[] = {' ', '\t', '\n', '\r', '-', '+', '.', ',', '0', '9', 'x', '\0', '\x80'};
    mutator random{12345};
    for (const std::string& base : bases) {
        for (int round = 0; round < 4000; ++round) {
            std::string line = base;
            for (std::uint64_t edits = random.next() % 4; edits > 0; --edits) {
                std::size_t at = random.next() % line.size();
                char c = noise[random.next() % sizeof noise];
                switch (random.next() % 4) {
                case 0: line[at] = c; break;
                case 1: line.insert(at, 1, c); break;
                case 2: line.erase(at, 1); break;
                case 3: line.insert(at, std::string(random.next() % 12, random.next() % 2 ? ' ' : '7')); break;
                }
                if (line.empty())
                    line = "3";
            }
            if (random.next() % 3 == 0)
                line.resize(random.next() % (line.size() + 1));
            SCOPED_TRACE(line);
            record_fields fast = preset(), slow = preset();
            scan_record(line, fast);
            reference::scan_record(line, slow);
            ASSERT_TRUE(same(fast, slow));
            log_fields fast_log{-1, -2}, slow_log{-1, -2};
            scan_log(line, fast_log);
            reference::scan_log(line, slow_log);
            ASSERT_EQ(fast_log.score, slow_log.score);
            ASSERT_EQ(fast_log.tiekey, slow_log.tiekey);
        }
    }
}

}  // namespace
}  // namespace scoreline
