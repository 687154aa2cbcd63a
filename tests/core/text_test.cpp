#include "core/text.hpp"
#include "core/utf8.hpp"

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
    struct Case {
        const char* what;
        std::string_view text;
        bool valid;
    };
    for (auto& c : std::vector<Case>{
             {"two, three and four bytes", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
             {"cut short", "\xC3", false},
             {"a surrogate", "\xED\xA0\x80", false},
             {"overlong slash", "\xC0\xAF", false},
             {"overlong in three bytes", "\xE0\x80\xAF", false},
             {"past U+10FFFF", "\xF4\x90\x80\x80", false},
             {"a lone continuation byte", "\x80", false},
             {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
         })
        EXPECT_EQ(core::validUtf8(c.text), c.valid) << c.what;
    EXPECT_EQ(core::toValidUtf8("a\xffz"), "a\xEF\xBF\xBDz");
}

// Each length's first and last code point encodes to the bytes the decoder reads back.
TEST(Text, Utf8EncodesWhatItDecodes) {
    for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string bytes;
        core::appendUtf8(bytes, cp);
        char32_t back = 0;
        EXPECT_EQ(core::decodeUtf8(bytes, 0, back), bytes.size()) << std::hex << static_cast<uint32_t>(cp);
        EXPECT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(cp)) << std::hex << static_cast<uint32_t>(cp);
    }
    std::string euro;
    core::appendUtf8(euro, 0x20AC);
    EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(Text, TrimSpaceIsUnicode) {
    struct Case {
        std::string_view in, want;
    };
    for (auto& c : std::vector<Case>{
             {" \t a b \n", "a b"},
             {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break and ideographic spaces
             {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not white space
             {"\xFF \xC2\xA0", "\xFF"},           // a stray byte ends the trimming
             {"\xC2\xA0", ""},
             {"\v\fx\r", "x"},
             {" \xC2\xA0\tx \xC2\x85", "x"},  // ASCII and other white space mixed at both ends
         })
        EXPECT_EQ(core::trimSpace(c.in), c.want) << c.in;
}

}  // namespace
