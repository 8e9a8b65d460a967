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
        const char* text;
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
