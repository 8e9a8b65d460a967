/*
 * Checks the two scans of a score line in three ways: against values written out in tables,
 * against the scans in `reference` on lines damaged at random, and against memory that ends where
 * the line ends. A scan leaves alone the fields it does not reach, so the value tests fill the
 * destinations with marker values first and expect those markers back for unreached fields.
 * `scan_record` and `scan_log` fall back to the `reference` scans for any line the shortcut
 * declines, so a line's length and form decide which code a case runs.
 */
#include "scanner.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace scoreline {
namespace {

// Values no scan produces from the cases below, so an unreached destination shows.
record_fields preset()
{
    record_fields f;
    f.major = -11;
    f.minor = -22;
    f.score = -33;
    // The long-number test further down spells out "old" and "kept" as its expected code and name,
    // so a change to either here must be made there too.
    f.code = "old";
    f.name = "kept";
    return f;
}

TEST(ScanRecord, SetsWhatItReachesAndKeepsTheRest)
{
    // Rows name its members for the fields a scan stops short of, so such an expectation follows
    // `preset` by itself.
    const record_fields untouched = preset();
    struct row {
        const char* text;
        record_fields want;
        const char* why;
    };
    // At 73 bytes the first row reaches the 72 that `find_plain_line` asks for; the other rows are
    // shorter and go to the scan by steps. In the row with "Wizz", `take_word` takes three
    // characters and leaves "z", which then counts as the first of the three skipped words: z, w15
    // and w16 are passed over and the name starts at w17. In the row with "c, Ann" the comma is
    // part of the word "c,", so it is gone before the name is looked for.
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
        // Filled anew for each row; otherwise a value set by an earlier row could pass for one
        // this row was meant to leave alone.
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
    // The length is given because a string built from the literal alone would end at the NUL. It
    // counts 38 bytes, up to and including the comma, so the scan still finds the end of the name
    // and the x and line break stay outside.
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
    // The last three rows move the tiekey across the edge of the first 64 bytes. With 35 blanks
    // the blank after it is byte 63, so `take_plain_log` can take the line. With 38 the tiekey
    // fills bytes 59 to 65 and no blank follows it inside the window, and with 41 it starts at
    // byte 62; both go to the scan by steps. In the row with the lone minus, the sign is the last
    // byte of a 64-byte text, so `take_int` finds no digit after it and leaves the tiekey unset.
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
        // The rows use -1 and -2 for a score and a tiekey that were not reached, so these values
        // and the table must change together.
        log_fields got{-1, -2};
        scan_log(c.text, got);
        EXPECT_EQ(got.score, c.score);
        EXPECT_EQ(got.tiekey, c.tiekey);
    }
}

// Bytes at the edges of the digit range and of the white-space range, and bytes that look like
// white space but are not, in each place of a line. Expected values are stated, so that a fault
// the shortcut and the scan by steps share shows too; each line is also scanned with a long tail,
// so that both the short and the long form of the shortcut see it.
TEST(Scan, BytesAtTheEdgesOfTheRanges)
{
    const record_fields kept = preset();
    struct row {
        std::string text;
        record_fields record;
        log_fields log;
        std::string why;
    };
    // Builds a line whose score is field 4, whose 77 is field 12, the tiekey, and whose code is
    // field 14. The separator stands only between the score and the next field; the other gaps
    // stay single blanks.
    const auto line = [](const std::string& score, const std::string& code, const std::string& name,
                         const std::string& separator = " ") {
        return "3.4.2 " + score + separator + "1 1 1 1 1 1 1 77 1 " + code + " Hum Fem Law " + name + ",x";
    };
    // The slash and the colon are the characters just below '0' and just above '9'. For "12:34"
    // the score becomes 12, and the next integer fails at the colon, so nothing later is set. With
    // "77:8" the log scan is already done when it has 77, while the record scan still needs field
    // 13, fails at the colon and leaves code and name alone.
    std::vector<row> cases = {
        {line("12:34", "Wiz", "Ann"), {3, 4, 12, kept.code, kept.name}, {12, -2}, "a colon ends a number"},
        {line("12/34", "Wiz", "Ann"), {3, 4, 12, kept.code, kept.name}, {12, -2}, "so does a slash"},
        {line(":5", "Wiz", "Ann"), {3, 4, kept.score, kept.code, kept.name}, {-1, -2}, "a colon is no digit"},
        {line("/5", "Wiz", "Ann"), {3, 4, kept.score, kept.code, kept.name}, {-1, -2}, "nor is a slash"},
        {"3.4:2 5 1 1 1 1 1 1 1 77 1 Wiz Hum Fem Law Ann,x", {3, 4, kept.score, kept.code, kept.name},
         {-1, -2}, "a colon in the version"},
        {"3/4.2 5 1 1 1 1 1 1 1 77 1 Wiz Hum Fem Law Ann,x",
         {3, kept.minor, kept.score, kept.code, kept.name}, {-1, -2}, "a slash in the version"},
        {"3.4.2 5 1 1 1 1 1 1 1 77:8 1 Wiz Hum Fem Law Ann,x", {3, 4, 5, kept.code, kept.name}, {5, 77},
         "a colon right after the tiekey"},
        {"3.4.2 5 1 1 1 1 1 1 1 /77 1 Wiz Hum Fem Law Ann,x", {3, 4, 5, kept.code, kept.name}, {5, -2},
         "a slash right before the tiekey"},
        {"3.4.2 0 1 1 1 1 1 1 1 9 1 Wiz Hum Fem Law Ann,x", {3, 4, 0, "Wiz", "Ann"}, {0, 9},
         "the lowest digit"},
        {"3.4.2 9 1 1 1 1 1 1 1 0 1 Wiz Hum Fem Law Ann,x", {3, 4, 9, "Wiz", "Ann"}, {9, 0},
         "the highest digit"},
    };
    for (char space : {'\t', '\v', '\f', '\r'}) {
        const std::string b(1, space);
        cases.push_back({"3.4.2" + b + "500" + b + "1" + b + "1 1 1 1 1 1 77" + b + "1" + b + "Wiz" + b +
                             "Hum Fem Law" + b + "Ann,x",
                         {3, 4, 500, "Wiz", "Ann"}, {500, 77}, "white space " + std::to_string(space) + " between fields"});
        // The split makes one word more: the code is "W", then "z", Hum and Fem are the three
        // words skipped, and the name starts at Law.
        cases.push_back({line("500", "W" + b + "z", "Ann"), {3, 4, 500, "W", "Law Ann"}, {500, 77},
                         "white space " + std::to_string(space) + " splits a code"});
        cases.push_back({line("500", "Wiz", b + "Ann"), {3, 4, 500, "Wiz", "Ann"}, {500, 77},
                         "white space " + std::to_string(space) + " before a name is skipped"});
    }
    // 0x08 and 0x0e lie on either side of the range from tab to carriage return, and 0x1c to 0x1f
    // lie just below the blank. The last two are above 127 and so negative where char is signed,
    // which is why the scans cast to unsigned char before they call `is_space`.
    for (int byte : {0x08, 0x0e, 0x1c, 0x1d, 0x1e, 0x1f, 0x85, 0xa0}) {
        const std::string b(1, static_cast<char>(byte));
        const std::string why = " " + std::to_string(byte);
        // The score ends at the byte because it is no digit, but the next integer cannot start
        // there, as `skip_space` does not pass it. So 500 is kept and the tiekey stays at -2.
        cases.push_back({line("500", "Wiz", "Ann", b), {3, 4, 500, kept.code, kept.name}, {500, -2},
                         "no white space: between fields" + why});
        cases.push_back({line("5" + b + "00", "Wiz", "Ann"), {3, 4, 5, kept.code, kept.name}, {5, -2},
                         "no white space: inside a number" + why});
        // The third number of the version is read as 2, then the score's conversion meets the byte
        // and fails, so major and minor are all that is set.
        cases.push_back({"3.4.2" + b + "500 1 1 1 1 1 1 1 77 1 Wiz Hum Fem Law Ann,x",
                         {3, 4, kept.score, kept.code, kept.name}, {-1, -2},
                         "no white space: after the version" + why});
        // The byte counts as one of the code's three characters, so the whole word fits and the
        // later words keep their places.
        cases.push_back({line("500", "W" + b + "z", "Ann"), {3, 4, 500, "W" + b + "z", "Ann"}, {500, 77},
                         "no white space: inside a code" + why});
        cases.push_back({line("500", "Wiz", b + "Ann"), {3, 4, 500, "Wiz", b + "Ann"}, {500, 77},
                         "no white space: before a name" + why});
        cases.push_back({line("500", "Wiz", "A" + b + "nn"), {3, 4, 500, "Wiz", "A" + b + "nn"}, {500, 77},
                         "no white space: inside a name" + why});
    }
    for (const row& c : cases) {
        // The rows are about 50 bytes long. With a line break alone they stay under the 72 bytes
        // `find_plain_line` needs, so `scan_record` and `scan_log` end in the scan by steps; 80
        // more bytes take them past that limit, and the shortcut then has to accept or decline the
        // line by its bytes.
        for (const std::string& tail : {std::string("\n"), std::string(80, 'x') + "\n"}) {
            SCOPED_TRACE(c.why + (tail.size() > 1 ? ", long line" : ", short line"));
            const std::string text = c.text + tail;
            for (auto scan : {scan_record, reference::scan_record}) {
                record_fields got = preset();
                scan(text, got);
                EXPECT_EQ(got.major, c.record.major);
                EXPECT_EQ(got.minor, c.record.minor);
                EXPECT_EQ(got.score, c.record.score);
                EXPECT_EQ(got.code, c.record.code);
                EXPECT_EQ(got.name, c.record.name);
            }
            for (auto scan : {scan_log, reference::scan_log}) {
                log_fields got{-1, -2};
                scan(text, got);
                EXPECT_EQ(got.score, c.log.score);
                EXPECT_EQ(got.tiekey, c.log.tiekey);
            }
        }
    }
}

// A line that ends right before an unreadable page: a scan that reads a byte past the line's end
// faults. Lines of every length around the shortcut's 64-byte window, plain and cut short.
TEST(Scan, ReadsNothingPastTheEndOfTheLine)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page must directly follow the writable one, which is why both come from a single
    // mapping and only the second loses its access rights.
    ASSERT_EQ(::mprotect(pages + page, page, PROT_NONE), 0);
    const std::string plain = "3.4.2 15230 1 27 0 512 31 4 1200 1049512 3 Val Hum Fem Law Brunhild,died on level 7\n";
    // In the second line the 11th word is a run of 80 digits with no blank after it. The record
    // scan therefore has nothing but the end of the text to stop it, while the log scan has its
    // tiekey, the 9, long before.
    std::vector<std::string> bases = {plain, "3.4.2 1 2 3 4 5 6 7 8 9 " + std::string(80, '7')};
    // The text before the blanks is 21 bytes long, so the tiekey starts at byte 51 for 30 blanks
    // and at byte 64 for 43. Long and short numbers then end before, on and after the window's
    // last byte.
    for (std::size_t blanks = 30; blanks < 44; ++blanks)  // the last fields a scan needs near byte 64
        for (const char* fields : {"1234567 12345678 W a b c N,x\n", "7 8 W a b c N,x\n"})
            bases.push_back("3.4.2 7 1 1 1 1 1 1 1" + std::string(blanks, ' ') + fields);
    for (const std::string& base : bases) {
        // Goes from the empty line to the whole one, and so passes the lengths 71 and 72, where
        // the shortcut's size check changes its answer.
        for (std::size_t size = 0; size <= base.size(); ++size) {
            const std::string line = base.substr(0, size);
            // Puts the line's last byte at the end of the writable page, so that the next address
            // is already unreadable. For size 0 this is the unreadable page itself, and a scan may
            // not read even one byte. A line must fit in one page for this to hold.
            char* at = pages + page - line.size();
            std::memcpy(at, line.data(), line.size());
            record_fields record;
            // The values are not compared; the loop passes if the process survives the reads.
            scan_record({at, line.size()}, record);
            log_fields log;
            scan_log({at, line.size()}, log);
        }
    }
    ::munmap(pages, 2 * page);
}

}  // namespace
}  // namespace scoreline

namespace scoreline {
namespace {

// A linear congruential generator: each step multiplies and adds in unsigned 64-bit arithmetic,
// where overflow wraps by definition.
struct mutator {
    std::uint64_t state;
    std::uint64_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Drops the low 33 bits, since the low bits of such a generator repeat after short periods
        // and the callers use `%` with small numbers, which would show that.
        return state >> 33;
    }
};

// Lists the members by hand, so a field added to `record_fields` must be added here, or a
// difference in it passes unnoticed.
bool same(const record_fields& a, const record_fields& b)
{
    return a.major == b.major && a.minor == b.minor && a.score == b.score && a.code == b.code &&
           a.name == b.name;
}

// The shortcut for plain lines must give what the scan by steps gives, on lines near the plain
// form and on the way out of it: each case is a valid line with a few bytes changed or cut.
TEST(ScanShortcut, AgreesWithTheScanByStepsOnDamagedLines)
{
    // The lines differ in the path they take before any damage. The first is plain and 87 bytes
    // long, so the window of `find_plain_words` ends with the text; the fifth is long enough for
    // that window to start where field 13 ends. The second has signs, the third is too short and
    // the fourth has a nine-digit score, so all three are left to the scan by steps. The sixth has
    // its one comma before the name, so the search for the name's end has to ignore it and run to
    // the end of the text.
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
    // The seed is fixed so that a line that fails comes up again on the next run.
    mutator random{12345};
    for (const std::string& base : bases) {
        for (int round = 0; round < 4000; ++round) {
            std::string line = base;
            // Makes zero to three edits, so some rounds also scan the base line as it stands.
            for (std::uint64_t edits = random.next() % 4; edits > 0; --edits) {
                std::size_t at = random.next() % line.size();
                char c = noise[random.next() % sizeof noise];
                switch (random.next() % 4) {
                case 0: line[at] = c; break;
                case 1: line.insert(at, 1, c); break;
                case 2: line.erase(at, 1); break;
                // Adds up to eleven blanks or sevens at once, which can push later fields over the
                // window's edge or stretch a number past the eight digits `short_value` accepts.
                case 3: line.insert(at, std::string(random.next() % 12, random.next() % 2 ? ' ' : '7')); break;
                }
                // The next edit takes a remainder by the line's size, which must not be zero.
                if (line.empty())
                    line = "3";
            }
            // About a third of the lines are cut, to any length from nothing to the whole line.
            // This comes after the edits, which need a line that is not empty.
            if (random.next() % 3 == 0)
                line.resize(random.next() % (line.size() + 1));
            SCOPED_TRACE(line);
            // Both start from the same markers, so a field that only one of the two scans writes
            // shows up as a difference.
            record_fields fast = preset(), slow = preset();
            scan_record(line, fast);
            reference::scan_record(line, slow);
            // Ends the test at the first disagreement, with the damaged line in the trace, instead
            // of reporting thousands of rounds.
            ASSERT_TRUE(same(fast, slow));
            log_fields fast_log{-1, -2}, slow_log{-1, -2};
            scan_log(line, fast_log);
            reference::scan_log(line, slow_log);
            ASSERT_EQ(fast_log.score, slow_log.score);
            ASSERT_EQ(fast_log.tiekey, slow_log.tiekey);
        }
    }
}

// Both ways of scanning, on one line.
void expect_scans(const std::string& line, const record_fields& record, const log_fields& log)
{
    // Each pass has fresh destinations, so callers state unreached fields as the values of
    // `preset` and as -1 and -2.
    for (bool shortcut : {true, false}) {
        SCOPED_TRACE(shortcut ? "with the shortcut" : "by steps");
        record_fields r = preset();
        log_fields l{-1, -2};
        if (shortcut) {
            scan_record(line, r);
            scan_log(line, l);
        } else {
            reference::scan_record(line, r);
            reference::scan_log(line, l);
        }
        EXPECT_EQ(r.major, record.major);
        EXPECT_EQ(r.minor, record.minor);
        EXPECT_EQ(r.score, record.score);
        EXPECT_EQ(r.code, record.code);
        EXPECT_EQ(r.name, record.name);
        EXPECT_EQ(l.score, log.score);
        EXPECT_EQ(l.tiekey, log.tiekey);
    }
}

// Numbers of 19, 20 and many more digits clamp to the nearer limit, and the number ends where its
// digits do, whatever follows: the fields after it are read as always.
TEST(Scan, LongNumbersClampAndEndWithTheirDigits)
{
    // Ten nines are already out of range: 999999999 is still below the limit of 2147483648, and
    // the tenth digit makes 9999999999, where the loop in `take_int` stops adding digits. The
    // 64-bit sum therefore cannot overflow, even for 300 digits. The cursor is set from the digit
    // run beforehand and so still lands after the last digit.
    for (std::size_t digits : {10u, 19u, 20u, 64u, 300u}) {
        for (const char* sign : {"", "+", "-"}) {
            for (const char* after : {" ", "\t", "x "}) {
                const std::string number = sign + std::string(digits, '9');
                // For the empty sign this reads the terminating NUL, which is no minus, so the
                // number counts as positive.
                const std::int32_t clamped = *sign == '-' ? INT_MIN : INT_MAX;
                SCOPED_TRACE(testing::Message() << digits << " digits, sign '" << sign << "', then '" << after << "'");
                // After "x " the next integer fails. A score is stored by then but the tiekey is
                // not reached; a tiekey is stored by then, so only the record scan, which needs
                // field 13, loses its code and name.
                const bool goes_on = after[0] != 'x';
                // As the score: a word right after it stops the scan there.
                expect_scans("3.4.2 " + number + after + "1 1 1 1 1 1 1 7 1 Wiz a b c Ann,x\n",
                             goes_on ? record_fields{3, 4, clamped, "Wiz", "Ann"} : record_fields{3, 4, clamped, "old", "kept"},
                             {clamped, goes_on ? 7 : -2});
                // As the tiekey.
                expect_scans("3.4.2 5 1 1 1 1 1 1 1 " + number + after + "1 Wiz a b c Ann,x\n",
                             goes_on ? record_fields{3, 4, 5, "Wiz", "Ann"} : record_fields{3, 4, 5, "old", "kept"},
                             {5, clamped});
            }
        }
    }
}

// Every digit at every place of the shortcut's 64-byte window, in each numeric field: numbers of
// one digit repeated, of every length up to twelve, so that their digits fall on each byte.
TEST(ScanShortcut, ReadsEveryDigitAtEveryPlaceOfItsWindow)
{
    for (char digit = '0'; digit <= '9'; ++digit) {
        for (std::size_t length = 1; length <= 12; ++length) {
            for (int field = 0; field < 11; ++field) {
                std::string line = "3.4.";
                // Index i holds field i + 3 of the line: index 0 is the last number of the
                // version, 1 the score, 9 the tiekey and 10 the last integer before the code.
                std::string fields[11] = {"2", "5", "1", "1", "1", "1", "1", "1", "1", "1", "7"};
                fields[field] = std::string(length, digit);
                line += fields[0];
                for (int i = 1; i < 11; ++i)
                    line += " " + fields[i];
                line += " Wiz a b c Ann,x\n";
                SCOPED_TRACE(line);
                record_fields slow = preset();
                log_fields slow_log{-1, -2};
                reference::scan_record(line, slow);
                reference::scan_log(line, slow_log);
                expect_scans(line, slow, slow_log);
                // The by-steps values are the numbers written.
                const std::int64_t value = std::min<std::int64_t>(std::stoll(std::string(std::min<std::size_t>(length, 11), digit)), INT_MAX);
                // Ten ones make 1111111111, which fits, while ten twos make 2222222222 and clamp
                // to INT_MAX. Eleven digits are enough to work out the expected value, as they
                // exceed the range for every digit but zero, and zeros give 0 at any length.
                if (field == 1) {
                    EXPECT_EQ(slow_log.score, value);
                }
                if (field == 9) {
                    EXPECT_EQ(slow_log.tiekey, value);
                }
            }
        }
    }
}

// A name whose comma is the trimmed line's very last byte, far past the first 64 bytes.
TEST(Scan, ANameEndingAtTheLastByteOfALongLine)
{
    const std::string name(90, 'N');
    // Field 13 ends at byte 25, so the window of `find_plain_words` covers bytes 25 to 88. The
    // name starts at byte 36 and its comma is byte 126, so the comma is found by the search that
    // goes on behind the window.
    expect_scans("3.4.2 5 1 1 1 1 1 1 1 7 1 Wiz a b c " + name + ",", {3, 4, 5, "Wiz", name}, {5, 7});
    // Without the comma that search finds nothing, and the name ends with the text.
    expect_scans("3.4.2 5 1 1 1 1 1 1 1 7 1 Wiz a b c " + name, {3, 4, 5, "Wiz", name}, {5, 7});
}

}  // namespace
}  // namespace scoreline
