// The descriptor owner: each descriptor goes to its close policy exactly once, when its last
// owner lets it go, and never one that was handed over; the default policy closes for real.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The descriptors given back, in order.
std::vector<int> closed;

struct RecordClose {
    void operator()(int fd) const { closed.push_back(fd); }
};
using RecordedFd = platform::BasicUniqueFd<RecordClose>;

struct PolicyCase {
    const char* name;
    std::function<void()> use;
    std::vector<int> closed;  // what went to the close policy, in order, once all are gone
};

TEST(UniqueFd, GivesEachDescriptorToItsCloseOnce) {
    const PolicyCase cases[] = {
        {"none held", [] { RecordedFd none; }, {}},
        {"destroyed", [] { RecordedFd fd(7); }, {7}},
        {"negative is none", [] { RecordedFd fd(-1); }, {}},
        {"moved into a new owner",
         [] {
             RecordedFd from(7);
             RecordedFd to(std::move(from));
             EXPECT_FALSE(from);
             EXPECT_EQ(to.get(), 7);
         },
         {7}},
        {"moved over another",
         [] {
             RecordedFd from(7);
             RecordedFd to(8);
             to = std::move(from);
             EXPECT_EQ(closed, std::vector<int>{8});
             EXPECT_EQ(to.get(), 7);
         },
         {8, 7}},
        {"moved onto itself",
         [] {
             RecordedFd fd(7);
             RecordedFd& same = fd;
             fd = std::move(same);
             EXPECT_TRUE(closed.empty());
             EXPECT_EQ(fd.get(), 7);
         },
         {7}},
        {"reset to another",
         [] {
             RecordedFd fd(7);
             fd.reset(8);
             EXPECT_EQ(closed, std::vector<int>{7});
             fd.reset();
             EXPECT_FALSE(fd);
             fd.reset();
         },
         {7, 8}},
        {"released",
         [] {
             RecordedFd fd(7);
             EXPECT_EQ(fd.release(), 7);
             EXPECT_FALSE(fd);
         },
         {}},
    };
    for (const PolicyCase& c : cases) {
        closed.clear();
        c.use();
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesForRealByDefault) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        const platform::UniqueFd read(ends[0]);
        platform::UniqueFd write(ends[1]);
        EXPECT_TRUE(read);
        EXPECT_EQ(::close(write.release()), 0);
        EXPECT_TRUE(isOpen(ends[0]));
    }
    EXPECT_FALSE(isOpen(ends[0]));
}

}  // namespace
