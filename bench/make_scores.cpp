// Writes realistic Murkdelve 3.4 score files for the benchmarks, the same for the same seed:
//   make_scores log N SEED      N log lines in random order
//   make_scores record N SEED   a ranked record file of N lines of distinct names
//   make_scores quota N SEED    a ranked file of N lines of one name and code
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

std::string player_name(random_source& r)
{
    std::string name = r.pick(syllables);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    for (std::int64_t i = r.between(1, 2); i > 0; --i)
        name += r.pick(syllables);
    return name;
}

struct entry {
    std::int64_t score;
    std::string name;
    std::string role;
};

void write_line(std::FILE* out, random_source& r, const entry& e)
{
    std::int64_t depth = r.between(1, 50);
    std::int64_t start = 20200101 + r.between(0, 6) * 10000 + r.between(0, 11) * 100 + r.between(0, 27);
    std::fprintf(out, "3.4.3 %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %s %s %s %s %s,%s\n",
                 static_cast<long long>(e.score), static_cast<long long>(r.between(0, 2)),
                 static_cast<long long>(depth), static_cast<long long>(depth + r.between(0, 5)),
                 static_cast<long long>(r.between(-1, 200)),
                 static_cast<long long>(r.between(10, 300)), static_cast<long long>(r.between(0, 3)),
                 static_cast<long long>(start + r.between(0, 3)), static_cast<long long>(start),
                 static_cast<long long>(r.between(1000, 60000)), e.role.c_str(), r.pick(races),
                 r.pick(genders), r.pick(alignments), e.name.c_str(), r.pick(deaths));
}

// Scores of real games spread over orders of magnitude, and many repeat.
std::int64_t game_score(random_source& r)
{
    std::int64_t magnitude = r.between(1, 6);
    std::int64_t score = r.between(1, 9);
    for (std::int64_t i = 0; i < magnitude; ++i)
        score = score * 10 + r.between(0, 9);
    return score;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s log|record|quota N SEED\n", argv[0]);
        return 1;
    }
    const std::string_view kind = argv[1];
    const long long lines = std::atoll(argv[2]);
    random_source r{static_cast<std::uint64_t>(std::atoll(argv[3]))};
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    if (kind == "log") {
        for (long long i = 0; i < lines; ++i)
            write_line(stdout, r, {game_score(r), player_name(r), r.pick(roles)});
    } else if (kind == "record" || kind == "quota") {
        std::int64_t score = 2000000;
        const entry one{0, player_name(r), "Val"};
        for (long long i = 0; i < lines; ++i) {
            score -= r.between(1, kind == "record" ? 15000 : 1);
            if (kind == "record")
                write_line(stdout, r, {score, player_name(r) + std::to_string(i), r.pick(roles)});
            else
                write_line(stdout, r, {score, one.name, one.role});
        }
    } else {
        std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
