// Reading the command line.
#pragma once

#include <cstdint>

// Reads a leading decimal integer the way "%d" and atoi do: white space
// skipped, an optional sign, digits up to the first other character. Text
// with no leading number gives 0; a number beyond the 32-bit range gives the
// nearest 32-bit value instead of undefined behaviour.
std::int32_t readLeadingInt(const char* text);

// True when `text` starts with what readLeadingInt reads: white space, an
// optional sign, then at least one digit ("2abc", " +1"; not "cam", "", "+").
bool hasLeadingInt(const char* text);

// What the first argument asks for.
enum class FirstArgument {
    FileName,       // a picture's file name
    Help,           // "-h" or "--help": the usage report
    EndOfOptions,   // "--": the arguments after it are taken as they are
    UnknownOption,  // any other text that starts with '-' ("-o", "-")
};
FirstArgument classifyFirstArgument(const char* text);
