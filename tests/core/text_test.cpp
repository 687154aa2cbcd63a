#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, QuoteLikeGo) {
    struct Case {
        std::string in, want;
    };
    for (auto& c : std::vector<Case>{
             {"", R"("")"},
             {"plain", R"("plain")"},
             {"say \"hi\"\\", R"("say \"hi\"\\")"},
             {"a\nb\tc\r", R"("a\nb\tc\r")"},
             {std::string("\x1b[0m\x7f", 5), R"("\x1b[0m\x7f")"},
             {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
             {"\xff\xfe", R"("\xff\xfe")"},
             {"\xE2\x80\xA8", R"("\u2028")"},
             {std::string("nul\0", 4), R"("nul\x00")"},
         }) {
        EXPECT_EQ(core::quote(c.in), c.want) << c.in;
    }
}

TEST(Text, TrimAndSplit) {
    EXPECT_EQ(core::trim(" \t\r\nabc \n"), "abc");
    EXPECT_EQ(core::trim("   "), "");
    EXPECT_EQ(core::split("a\nb\n", "\n"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(core::split("", ","), (std::vector<std::string>{""}));
}

TEST(Text, LowerIsUnicodeAndKeepsStrayBytes) {
    EXPECT_EQ(core::lower("ÄBC Straße ÉCOLE"), "äbc straße école");
    EXPECT_EQ(core::lower("A\xffZ"), "a\xffz");
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(core::validUtf8("héllo"));
    EXPECT_FALSE(core::validUtf8("\xC3"));
    EXPECT_FALSE(core::validUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(core::toValidUtf8("a\xffz"), "a\xEF\xBF\xBDz");
}

}  // namespace
