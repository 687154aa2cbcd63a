#include "core/url.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(URL, PartsAndWrittenForm) {
    struct Case {
        const char* raw;
        bool authority;
        const char *hostname, *path, *text;
    };
    for (auto& c : std::vector<Case>{
             {"HTTPS://Ada@Example.com:8443/a%20b?q=1#top", true, "Example.com", "/a b", "https://Ada@Example.com:8443/a%20b?q=1#top"},
             {"https://[2001:db8::1]:8443/x", true, "2001:db8::1", "/x", "https://[2001:db8::1]:8443/x"},
             {"mailto:ada@example.com", false, "", "", "mailto:ada@example.com"},
             {"relative/path?x", false, "", "relative/path", "relative/path?x"},
             {"///only/a/path", false, "", "///only/a/path", "///only/a/path"},
             {"https://example.com/a b", true, "example.com", "/a b", "https://example.com/a%20b"},
         }) {
        auto u = core::parseURL(c.raw);
        ASSERT_TRUE(u) << c.raw;
        EXPECT_EQ(u->hasAuthority, c.authority) << c.raw;
        EXPECT_EQ(u->hostname(), c.hostname) << c.raw;
        EXPECT_EQ(u->path, c.path) << c.raw;
        EXPECT_EQ(u->text(), c.text) << c.raw;
    }
}

TEST(URL, Refused) {
    for (const char* raw :
         {"://x", "1a:b", "https://host:port/", "https://x/%zz", "https://exa\tmple.com/", "https://a b/", "https://[::1/"})
        EXPECT_FALSE(core::parseURL(raw)) << raw;
}

}  // namespace
