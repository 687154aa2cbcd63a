// JSON handed to the page never throws on bad bytes and is safe inside script text.

#include <gtest/gtest.h>

#include "shell/jsontext.hpp"

namespace {

TEST(JsonText, BadBytesAndScriptLineEnds) {
    struct Case {
        nlohmann::ordered_json value;
        const char* text;
        const char* script;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", R"("plain")", R"("plain")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", R"("caf\u00e9")"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\xe2\x80\xa8" "b\xe2\x80\xa9\"", R"("a\u2028b\u2029")"},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\"", R"("bad \ufffd byte")"},
        {{{"k\xc0", "</script>"}}, "{\"k\xef\xbf\xbd\":\"</script>\"}", R"({"k\ufffd":"</script>"})"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(shell::jsonText(c.value), c.text);
        EXPECT_EQ(shell::scriptJSON(c.value), c.script);
    }
}

}  // namespace
