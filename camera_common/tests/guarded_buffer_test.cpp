// The guarded buffer: its bytes end (or start) where asked, and the page after them faults.
#include "camera_common/guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace camera {
namespace {

TEST(GuardedBuffer, EndsRightBeforeAnInaccessiblePage) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, pageSize(), pageSize() + 1}) {
        SCOPED_TRACE(size);
        GuardedBuffer buffer = GuardedBuffer::mustHave(size);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data() + size) % pageSize(), 0U);
        buffer.data()[0] = 1;
        buffer.data()[size - 1] = 2;  // the last byte is ours
        EXPECT_DEATH(buffer.data()[size] = 3, "");
    }
}

TEST(GuardedBuffer, StartsAtAPageWhenAsked) {
    GuardedBuffer buffer = GuardedBuffer::mustHave(100, GuardedBuffer::Placement::StartAtPage);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % pageSize(), 0U);
    buffer.data()[pageSize() - 1] = 1;  // the rest of the page is readable, as in a mapping
    EXPECT_DEATH(buffer.data()[pageSize()] = 3, "");
}

TEST(GuardedBuffer, MovesItsMemoryAndFailsLoudly) {
    GuardedBuffer a = GuardedBuffer::mustHave(10);
    unsigned char* bytes = a.data();
    GuardedBuffer b = std::move(a);
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.data(), bytes);
    EXPECT_FALSE(GuardedBuffer(0).valid());
    // More than the address space holds: no buffer, and a reason.
    GuardedBuffer huge(SIZE_MAX - 10);
    EXPECT_FALSE(huge.valid());
    EXPECT_STRNE(huge.error(), "");
    EXPECT_THROW(GuardedBuffer::mustHave(SIZE_MAX - 10), std::runtime_error);
    EXPECT_THROW(GuardedBuffer::mustHave(0), std::runtime_error);
}

}  // namespace
}  // namespace camera
