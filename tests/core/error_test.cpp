#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

const core::Error errSentinel("not found");

TEST(Error, WrapKeepsCauseByIdentity) {
    core::Error wrapped = core::Error::wrap("open config", errSentinel);
    EXPECT_EQ(wrapped.text(), "open config: not found");
    EXPECT_TRUE(wrapped.is(errSentinel));
    // Same text is not the same error.
    EXPECT_FALSE(core::Error("not found").is(errSentinel));
    EXPECT_FALSE(errSentinel.is(wrapped));
    core::Error twice = core::Error::wrap("outer", wrapped);
    EXPECT_TRUE(twice.is(errSentinel));
    EXPECT_EQ(twice.text(), "outer: open config: not found");
}

TEST(Error, DetailFoundThroughWrapping) {
    auto e = core::Error::withDetail("exit status 3", core::ExitStatus{3});
    auto w = core::Error::wrap("git", e);
    ASSERT_NE(w.detail<core::ExitStatus>(), nullptr);
    EXPECT_EQ(w.detail<core::ExitStatus>()->code, 3);
    EXPECT_EQ(core::Error("plain").detail<core::ExitStatus>(), nullptr);
}

}  // namespace
