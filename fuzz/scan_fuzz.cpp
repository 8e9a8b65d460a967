// The scanner on any bytes: the shortcut gives what the scan by steps gives, and a scan sets a
// leading run of its values in order and leaves every later one exactly as it was.
#include "check.h"
#include "scanner.h"

#include <cstdint>
#include <string_view>

using namespace scoreline;

namespace {

record_fields preset(int seed)
{
    record_fields f;
    f.major = -1000 - seed;
    f.minor = -2000 - seed;
    f.score = -3000 - seed;
    f.code = seed ? "old" : "OLD";
    f.name = seed ? "kept" : "KEPT";
    return f;
}

// Values set by a scan agree whatever the destinations held; values left alone keep their own.
// The values that agree must come first.
void check_prefix(const bool (&set)[5], int count)
{
    for (int i = 1; i < count; ++i)
        FUZZ_CHECK(set[i - 1] || !set[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    record_fields a = preset(0), b = preset(1), slow = preset(0);
    scan_record(text, a);
    scan_record(text, b);
    reference::scan_record(text, slow);
    FUZZ_CHECK(a.major == slow.major && a.minor == slow.minor && a.score == slow.score &&
               a.code == slow.code && a.name == slow.name);
    const bool record_set[5] = {a.major == b.major, a.minor == b.minor, a.score == b.score,
                                a.code == b.code, a.name == b.name};
    const record_fields p0 = preset(0);
    FUZZ_CHECK(record_set[0] || a.major == p0.major);
    FUZZ_CHECK(record_set[1] || a.minor == p0.minor);
    FUZZ_CHECK(record_set[2] || a.score == p0.score);
    FUZZ_CHECK(record_set[3] || a.code == p0.code);
    FUZZ_CHECK(record_set[4] || a.name == p0.name);
    FUZZ_CHECK(!record_set[3] || (!a.code.empty() && a.code.size() <= 3));
    check_prefix(record_set, 5);

    log_fields la{-7, -8}, lb{-9, -10}, lslow{-7, -8};
    scan_log(text, la);
    scan_log(text, lb);
    reference::scan_log(text, lslow);
    FUZZ_CHECK(la.score == lslow.score && la.tiekey == lslow.tiekey);
    const bool log_set[5] = {la.score == lb.score, la.tiekey == lb.tiekey};
    FUZZ_CHECK(log_set[0] || la.score == -7);
    FUZZ_CHECK(log_set[1] || la.tiekey == -8);
    check_prefix(log_set, 2);
    return 0;
}
