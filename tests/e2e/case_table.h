// What every end-to-end case table shares: each row starts with a name, which
// prints the case in failure messages and names its test.
#pragma once

#include <cctype>
#include <ostream>
#include <string>
#include <utility>

namespace e2e {

// Prints any case by its name, in failure messages and test listings (found
// by argument-dependent lookup once a test file says `using e2e::operator<<;`).
template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

// Names a parameterised test after its case; characters a test name cannot
// hold become '_'.
struct ByCaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};

}  // namespace e2e
