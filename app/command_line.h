// Reading numbers from the command line.
#pragma once

#include <cstdint>

// Reads a leading decimal integer the way "%d" and atoi do: white space
// skipped, an optional sign, digits up to the first other character. Text
// with no leading number gives 0; a number beyond the 32-bit range gives the
// nearest 32-bit value instead of undefined behaviour.
std::int32_t readLeadingInt(const char* text);
