// Reading the command line.
#include "app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <limits>

std::int32_t readLeadingInt(const char* text) {
    // strtoll itself saturates at the 64-bit limits on overflow, so the two clamps below cover
    // every out-of-range input; for example "99999999999" reads as 99999999999 and returns
    // 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

bool hasLeadingInt(const char* text) {
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    // strtoll leaves `end` at the start when it finds no digits, whatever it skipped.
    return end != text;
}

FirstArgument classifyFirstArgument(const char* text) {
    // An empty string lands here as a file name, since its first character is the terminator; text
    // must not be null.
    if (text[0] != '-') return FirstArgument::FileName;
    if (std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0) {
        return FirstArgument::Help;
    }
    if (std::strcmp(text, "--") == 0) return FirstArgument::EndOfOptions;
    return FirstArgument::UnknownOption;
}
