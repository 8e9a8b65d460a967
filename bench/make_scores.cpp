// Writes Murkdelve score files for the benchmarks, the same bytes for the same seed from every
// compiler and standard library (each value is drawn in a statement of its own, and the raw
// output of the generator is mapped to values here, not by the library's distributions):
//   make_scores history N SEED  N log lines shaped like a log a server kept for years
//   make_scores log N SEED      N log lines with scores and dates from narrow ranges
//   make_scores record N SEED   a ranked record file of N lines of distinct names
//   make_scores quota N SEED    a ranked file of N lines of one name and code
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast and the same on every platform.
struct random_source {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::int64_t between(std::int64_t low, std::int64_t high)  // inclusive
    {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[next() % N];
    }
};

const char* const roles[] = {"Arc", "Bar", "Cav", "Hea", "Kni", "Mon", "Pri",
                             "Rog", "Ran", "Sam", "Tou", "Val", "Wiz"};
const char* const races[] = {"Hum", "Elf", "Dwa", "Gno", "Orc"};
const char* const genders[] = {"Mal", "Fem"};
const char* const alignments[] = {"Law", "Neu", "Cha"};
const char* const syllables[] = {"bru", "fae", "tos", "dwa", "gri", "mos", "oda", "kes", "mor",
                                 "tam", "ulf", "yrs", "qui", "hob", "ran", "vel", "zan", "pel"};
const char* const deaths[] = {
    "killed by a jackal", "killed by a soldier ant", "drowned in a moat",
    "killed by a cockatrice", "poisoned by a rotted corpse",
    "killed by a gnome lord, while helpless", "quit", "escaped the dungeon",
    "killed by a purple worm", "choked on a fortune cookie", "killed by a hill orc",
    "petrified by a chickatrice", "ascended to demigod-hood"};
const char* const long_deaths[] = {
    "killed by a soldier ant, while praying", "died of starvation",
    "killed by an invisible master mind flayer, while helpless",
    "turned to stone by an elven mummy's touch, while fainted from lack of food",
    "killed by the wrath of a deity, while attempting to pray at an altar of the wrong alignment",
    "zapped himself with a wand of digging", "fell into a pit of iron spikes",
    "killed by a falling rock", "ascended to demigoddess-hood", "slipped while mounting a saddled pony"};

std::string player_name(random_source& r, std::int64_t most_syllables)
{
    std::string name = r.pick(syllables);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    const std::int64_t more = r.between(1, most_syllables);
    for (std::int64_t i = 0; i < more; ++i)
        name += r.pick(syllables);
    return name;
}

// The fields of one line that the kinds choose; the rest are drawn alike for all.
struct entry {
    const char* version;
    std::int64_t score;
    std::int64_t started;  // a date, YYYYMMDD
    std::int64_t ended;
    std::string name;
    std::string role;
    const char* death;
};

// The date `day` days after 1970-01-01, as YYYYMMDD (the civil calendar, in integers).
std::int64_t date_of(std::int64_t day)
{
    const std::int64_t z = day + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t of_era = z - era * 146097;
    const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t d = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = year_of_era + era * 400 + (m <= 2 ? 1 : 0);
    return y * 10000 + m * 100 + d;
}

std::int64_t day_of(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // The inverse of date_of, for the first day of a range.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = y / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t day_of_year = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + of_era - 719468;
}

void write_line(std::FILE* out, random_source& r, const entry& e)
{
    const std::int64_t unused = r.between(0, 2);
    const std::int64_t depth = r.between(1, 50);
    const std::int64_t deepest = depth + r.between(0, 5);
    const std::int64_t deaths_before = r.between(-1, 200);
    const std::int64_t hit_points = r.between(10, 300);
    const std::int64_t prayers = r.between(0, 3);
    const std::int64_t uid = r.between(1000, 60000);
    const char* race = r.pick(races);
    const char* gender = r.pick(genders);
    const char* alignment = r.pick(alignments);
    std::fprintf(out, "%s %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %s %s %s %s %s,%s\n",
                 e.version, static_cast<long long>(e.score), static_cast<long long>(unused),
                 static_cast<long long>(depth), static_cast<long long>(deepest),
                 static_cast<long long>(deaths_before), static_cast<long long>(hit_points),
                 static_cast<long long>(prayers), static_cast<long long>(e.ended),
                 static_cast<long long>(e.started), static_cast<long long>(uid), e.role.c_str(), race,
                 gender, alignment, e.name.c_str(), e.death);
}

// Narrow logs: scores of up to seven digits, dates within seven years in no order.
std::int64_t game_score(random_source& r)
{
    const std::int64_t magnitude = r.between(1, 6);
    std::int64_t score = r.between(1, 9);
    for (std::int64_t i = 0; i < magnitude; ++i)
        score = score * 10 + r.between(0, 9);
    return score;
}

entry narrow_entry(random_source& r)
{
    entry e{"3.4.3", 0, 0, 0, {}, {}, nullptr};
    e.score = game_score(r);
    e.name = player_name(r, 2);
    e.role = r.pick(roles);
    const std::int64_t year = r.between(0, 6);
    const std::int64_t month = r.between(0, 11);
    const std::int64_t day = r.between(0, 27);
    e.started = 20200101 + year * 10000 + month * 100 + day;
    e.ended = e.started + r.between(0, 3);
    e.death = r.pick(deaths);
    return e;
}

// A score of a log kept for years: a heavy tail over eight orders of magnitude. The number of
// digits is drawn first (per 10,000: 0.5% negative, 1% zero, then 1 to 9 digits falling off),
// then a value of that many digits uniformly; nine digits stop at 150,000,000.
std::int64_t heavy_tailed_score(random_source& r)
{
    static const std::int64_t per_ten_thousand[] = {50, 100, 700, 1500, 2700, 2700, 1400, 600, 200, 45, 5};
    std::int64_t draw = r.between(0, 9999);
    std::size_t digits = 0;
    while (draw >= per_ten_thousand[digits]) {
        draw -= per_ten_thousand[digits];
        ++digits;
    }
    if (digits == 0)
        return -r.between(1, 5000);
    if (digits == 1)
        return 0;
    std::int64_t low = 1;
    for (std::size_t i = 2; i < digits; ++i)
        low *= 10;
    const std::int64_t high = digits == 10 ? 150000000 : low * 10 - 1;
    return r.between(low == 1 ? 1 : low, high);
}

// Games of a log kept from 1995 to 2026: line i started near day i / N of that span, a few days
// either way, so that dates rise through the decades in file order. 3.3 gives way to 3.4 in 2004,
// with a year in which both run.
entry history_entry(random_source& r, long long line, long long lines)
{
    static const std::int64_t first_day = day_of(1995, 1, 1);
    static const std::int64_t last_day = day_of(2026, 12, 31);
    static const std::int64_t switch_day = day_of(2004, 1, 1);
    static const char* const old_versions[] = {"3.3.0", "3.3.1"};
    static const char* const new_versions[] = {"3.4.0", "3.4.1", "3.4.2", "3.4.3"};
    const std::int64_t span = last_day - first_day;
    const std::int64_t jitter = r.between(-3, 0);
    std::int64_t day = first_day + static_cast<std::int64_t>(line) * span / lines;
    day = day + jitter < first_day ? first_day : day + jitter;

    entry e{nullptr, heavy_tailed_score(r), date_of(day), 0, {}, {}, nullptr};
    const std::int64_t version_draw = r.between(0, 364);
    const bool old = day + version_draw < switch_day;
    e.version = old ? r.pick(old_versions) : r.pick(new_versions);
    const std::int64_t days_played = r.between(0, 40);
    e.ended = date_of(day + days_played);
    e.name = player_name(r, 4);
    e.role = r.pick(roles);
    const std::int64_t death_kind = r.between(0, 3);
    e.death = death_kind == 0 ? r.pick(long_deaths) : r.pick(deaths);
    return e;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s history|log|record|quota N SEED\n", argv[0]);
        return 1;
    }
    const std::string_view kind = argv[1];
    const long long lines = std::atoll(argv[2]);
    random_source r{static_cast<std::uint64_t>(std::atoll(argv[3]))};
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    if (kind == "history") {
        for (long long i = 0; i < lines; ++i)
            write_line(stdout, r, history_entry(r, i, lines));
    } else if (kind == "log") {
        for (long long i = 0; i < lines; ++i)
            write_line(stdout, r, narrow_entry(r));
    } else if (kind == "record" || kind == "quota") {
        std::int64_t score = 2000000;
        const std::string one_name = player_name(r, 2);
        for (long long i = 0; i < lines; ++i) {
            score -= r.between(1, kind == "record" ? 15000 : 1);
            entry e = narrow_entry(r);
            e.score = score;
            if (kind == "record") {
                e.name += std::to_string(i);
            } else {
                e.name = one_name;
                e.role = "Val";
            }
            write_line(stdout, r, e);
        }
    } else {
        std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
