// Reading arguments: leading-number rules, the 32-bit range, what the first argument asks for.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// One input text and the 32-bit value that readLeadingInt must return for it.
struct NumberCase {
    const char* text;
    std::int32_t expected;
};

class ReadLeadingInt : public testing::TestWithParam<NumberCase> {};

// The text is streamed with the failure message so a failing case names its input.
TEST_P(ReadLeadingInt, ReadsLikePercentD) {
    EXPECT_EQ(readLeadingInt(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// Leading blanks and tabs are skipped, and one sign is allowed only directly before the digits ("-
// 3" gives 0). Reading stops at the first non-digit, so "1.5" gives 1, "0x10" gives 0 and "010"
// gives decimal 10. Text without digits gives 0. Out-of-range values clamp to the int32 limits:
// "2147483648" gives 2147483647. The minimum is written as -2147483647 - 1 so that the expression
// stays of type int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLeadingInt,
    testing::Values(NumberCase{"0", 0}, NumberCase{"640", 640}, NumberCase{"2abc", 2},
                    NumberCase{"cam", 0}, NumberCase{"", 0}, NumberCase{"  \t7", 7},
                    NumberCase{"-3", -3}, NumberCase{"+12", 12}, NumberCase{"- 3", 0},
                    NumberCase{"0x10", 0}, NumberCase{"010", 10}, NumberCase{"1.5", 1},
                    NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", 2147483647},
                    NumberCase{"-2147483648", -2147483647 - 1},
                    NumberCase{"-99999999999999999999999", -2147483647 - 1},
                    NumberCase{"99999999999999999999999", 2147483647}));

// One input text and whether hasLeadingInt must find a number in it.
struct LeadingNumberCase {
    const char* text;
    bool hasNumber;
};

class HasLeadingInt : public testing::TestWithParam<LeadingNumberCase> {};

// Exactly the texts that readLeadingInt reads a number from, not those it reads as 0.
TEST_P(HasLeadingInt, TellsANumberFromText) {
    EXPECT_EQ(hasLeadingInt(GetParam().text), GetParam().hasNumber)
        << '"' << GetParam().text << '"';
}

// "0x10" and the overflowing digit string count as numbers, because readLeadingInt reads their
// leading digits. These texts do not: blanks alone, a sign alone, a sign split from its digits,
// and texts whose digits come only later ("video2").
INSTANTIATE_TEST_SUITE_P(
    Cases, HasLeadingInt,
    testing::Values(LeadingNumberCase{"0", true}, LeadingNumberCase{"2abc", true},
                    LeadingNumberCase{" +1", true}, LeadingNumberCase{"-1", true},
                    LeadingNumberCase{"\t7", true}, LeadingNumberCase{"0x10", true},
                    LeadingNumberCase{"99999999999999999999999", true},
                    LeadingNumberCase{"cam", false}, LeadingNumberCase{"", false},
                    LeadingNumberCase{"  ", false}, LeadingNumberCase{"+", false},
                    LeadingNumberCase{"-", false}, LeadingNumberCase{"- 3", false},
                    LeadingNumberCase{"/dev/video2", false}, LeadingNumberCase{"video2", false}));

// One first argument and the kind that classifyFirstArgument must report for it.
struct FirstArgumentCase {
    const char* text;
    FirstArgument expected;
};

class ClassifyFirstArgument : public testing::TestWithParam<FirstArgumentCase> {};

TEST_P(ClassifyFirstArgument, KnowsOnlyHelpAndEndOfOptions) {
    EXPECT_EQ(classifyFirstArgument(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// Only exactly "-h" and "--help" are Help, and only "--" is EndOfOptions. Any other text that
// starts with a dash is UnknownOption, including "-", "--help=x" and "-1.png". Everything else is
// a file name, including the empty text and "./-o.png", whose dash is not first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyFirstArgument,
    testing::Values(FirstArgumentCase{"out.png", FirstArgument::FileName},
                    FirstArgumentCase{"", FirstArgument::FileName},
                    FirstArgumentCase{"a-b.png", FirstArgument::FileName},
                    FirstArgumentCase{"./-o.png", FirstArgument::FileName},
                    FirstArgumentCase{"-h", FirstArgument::Help},
                    FirstArgumentCase{"--help", FirstArgument::Help},
                    FirstArgumentCase{"--", FirstArgument::EndOfOptions},
                    FirstArgumentCase{"-o", FirstArgument::UnknownOption},
                    FirstArgumentCase{"-", FirstArgument::UnknownOption},
                    FirstArgumentCase{"--help=x", FirstArgument::UnknownOption},
                    FirstArgumentCase{"-help", FirstArgument::UnknownOption},
                    FirstArgumentCase{"---", FirstArgument::UnknownOption},
                    FirstArgumentCase{"--version", FirstArgument::UnknownOption},
                    FirstArgumentCase{"-1.png", FirstArgument::UnknownOption}));

}  // namespace
