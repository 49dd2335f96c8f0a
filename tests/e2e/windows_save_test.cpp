// End-to-end cases of the Windows save that only a Windows program shows (under
// Wine here): what it does with a picture that Windows marks read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "save_checks.h"

namespace {

using e2e::Sandbox;
using e2e::Target;
using Lines = std::vector<std::string>;

// Wine shows a file without write permission as FILE_ATTRIBUTE_READONLY, which
// Windows' own calls refuse to replace or overwrite: the save says so, and the
// earlier picture stays as it was, with nothing beside it.
TEST(WindowsSave, AReadOnlyPictureIsRefusedAndKept) {
    // A Windows program (under Wine) loads escapi.dll; a POSIX one, native or under qemu-user,
    // replaces the user's own read-only picture.
    if (Target::current().libraryName != "escapi.dll") {
        GTEST_SKIP() << "Windows only: POSIX replaces the user's own read-only picture";
    }
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    box.write("pic.png", "precious");
    ASSERT_EQ(chmod(box.workPath("pic.png").c_str(), 0444), 0);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output,
              "Args: pic.png - 0\n" + e2e::couldNotSave("pic.png",
                                                        "the file is read-only (its "
                                                        "read-only attribute is set)"));
    EXPECT_EQ(box.read("pic.png"), "precious");
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "pic.png"}));
}

}  // namespace
