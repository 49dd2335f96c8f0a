// Reading numbers from arguments: leading-number rules and the 32-bit range.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    std::int32_t expected;
};

class ReadLeadingInt : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadLeadingInt, ReadsLikePercentD) {
    EXPECT_EQ(readLeadingInt(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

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

}  // namespace
