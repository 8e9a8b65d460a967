// Score lines for the tests: a whole, valid line of a given name, score, code and version.
#pragma once

#include <string>

namespace tallyjoin::testing {

inline std::string entry(const std::string& name, int score, const std::string& code = "Val",
                         const std::string& version = "3.3.0")
{
    return version + " " + std::to_string(score) + " 1 12 0 340 41 3 8812 1049512 2 " + code +
           " Hum Fem Law " + name + ",killed by a cave troll on level 9\n";
}

}  // namespace tallyjoin::testing
