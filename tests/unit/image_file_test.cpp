// Temporary names beside the target keep its folder and its extension.
#include "capture/image_file.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string fileName, prefix, suffix;
};

class TemporaryNameFor : public testing::TestWithParam<NameCase> {};

TEST_P(TemporaryNameFor, StaysInTheFolderWithTheSameExtension) {
    const TemporaryName name = temporaryNameFor(GetParam().fileName);
    EXPECT_EQ(name.prefix, GetParam().prefix);
    EXPECT_EQ(name.suffix, GetParam().suffix);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemporaryNameFor,
                         testing::Values(NameCase{"out.png", ".out.png-", ".png"},
                                         NameCase{"dir/sub/shot.JPG", "dir/sub/.shot.JPG-", ".JPG"},
                                         NameCase{"/abs/a.b.tga", "/abs/.a.b.tga-", ".tga"},
                                         NameCase{"dir.d/noext", "dir.d/.noext-", ""},
                                         NameCase{".png", "..png-", ".png"}, NameCase{"", "", ""},
                                         NameCase{"folder/", "", ""}));

}  // namespace
