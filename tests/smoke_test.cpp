/*
 * Builds an error without throwing it and compares its message and kind by content, not pointer.
 */
#include "debug.hpp"

#include <gtest/gtest.h>

TEST(Failure, KeepsItsMessage) {
    const RuntimeError e("boom");
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_STREQ(e.kind(), "RuntimeError");
}
