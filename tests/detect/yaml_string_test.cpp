#include <gtest/gtest.h>

#include "core/text.hpp"
#include "detect/project.hpp"
#include "detect/yaml_doc.hpp"

namespace {

TEST(YamlString, PlainOrQuoted) {
    struct Case {
        std::string in, want;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"production", "production"},
             {"", R"("")"},
             {"0.0.0.0", "0.0.0.0"},
             {"1.2.3", "1.2.3"},
             {"php artisan horizon", "php artisan horizon"},
             {"php artisan queue:work --tries=3", R"("php artisan queue:work --tries=3")"},
             // each of the characters YAML gives a meaning
             {"a:b", R"("a:b")"}, {"a#b", R"("a#b")"}, {"{", R"("{")"}, {"}", R"("}")"}, {"[", R"("[")"},
             {"]", R"("]")"}, {"a,b", R"("a,b")"}, {"&a", R"("&a")"}, {"*", R"("*")"}, {"!a", R"("!a")"},
             {"a|b", R"("a|b")"}, {">", R"(">")"}, {"it's", R"("it's")"}, {"say \"x\"", R"("say \"x\"")"},
             {"100%", R"("100%")"}, {"@a", R"("@a")"}, {"`a`", R"("`a`")"},
             // white space at the ends, Unicode spaces included
             {" a", R"(" a")"}, {"a\t", R"("a\t")"}, {"a\xC2\xA0", R"("a\u00a0")"},
             {"a b", "a b"},
             // words YAML reads as booleans or null
             {"true", R"("true")"}, {"False", R"("False")"}, {"YES", R"("YES")"}, {"no", R"("no")"},
             {"On", R"("On")"}, {"off", R"("off")"}, {"null", R"("null")"}, {"~", R"("~")"}, {"nope", "nope"},
             // references stay plain unless they carry braces or a default
             {"${DB_HOST}", "${DB_HOST}"}, {"${}", "${}"}, {"${A:-x}", R"("${A:-x}")"}, {"${A}${B}", R"("${A}${B}")"},
             {"x${A}", R"("x${A}")"},
             // and unless something inside would end the value or start a comment
             {"${phpredis\r      - x}", R"("${phpredis\r      - x}")"}, {"${phpredis #x}", R"("${phpredis #x}")"},
             {std::string("${a\0b}", 6), R"("${a\x00b}")"}, {"${a b}", "${a b}"}, {"${\xC2\x8C}", R"("${\u008c}")"},
             // characters YAML has no plain form for: C1 controls, NEL, the separators, non-characters
             {"a\xC2\x8C" "b", R"("a\u008cb")"}, {"a\xC2\x85" "b", R"("a\u0085b")"},
             {"a\xE2\x80\xA8" "b", R"("a\u2028b")"}, {"a\xE2\x80\xA9" "b", R"("a\u2029b")"},
             {"a\xEF\xBF\xBE", R"("a\ufffe")"}, {"caf\xC3\xA9", "caf\xC3\xA9"},
             // numbers
             {"3000", R"("3000")"}, {"1e5", R"("1e5")"}, {"-1.5E-3", R"("-1.5E-3")"}, {".5", R"(".5")"},
             {"5.", R"("5.")"}, {"+7", R"("+7")"}, {"1_000", R"("1_000")"}, {"0x1p-2", R"("0x1p-2")"},
             {"0X1.8P3", R"("0X1.8P3")"}, {"0x1F", "0x1F"}, {"inf", R"("inf")"}, {"-Infinity", R"("-Infinity")"},
             {"NaN", R"("NaN")"}, {"+nan", "+nan"}, {"infinit", "infinit"}, {"1e400", "1e400"},
             {"1e-400", R"("1e-400")"}, {"1__0", "1__0"}, {"_1", "_1"}, {"1_", "1_"}, {"1e", "1e"},
             {"0x", "0x"}, {"1.2e3.4", "1.2e3.4"},
             // text that would otherwise end the value or start other YAML
             {"a\nprivileged: true", R"("a\nprivileged: true")"}, {"x\ny", R"("x\ny")"}, {"a\rb", R"("a\rb")"},
             {"- x", R"("- x")"}, {"-", R"("-")"}, {"? k", R"("? k")"}, {"-x", "-x"}, {"?x", "?x"},
             // escapes inside quotes
             {"a:\n\x01\xff", R"("a:\n\x01\xff")"}, {"caf\xC3\xA9: ok", "\"caf\xC3\xA9: ok\""},
             {"\\:", R"("\\:")"},
         }) {
        EXPECT_EQ(detect::yamlString(c.in), c.want) << c.in;
        // Whatever the form, the compose text reads it back as the same value.
        if (!core::validUtf8(c.in)) continue;
        auto doc = detect::parseYAML("k: " + detect::yamlString(c.in) + "\n");
        ASSERT_TRUE(doc.has_value()) << c.in;
        auto v = doc->lookup(0, "k");
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(doc->nodes[*v].text, c.in) << c.in;
    }
    // clang-format on
}

}  // namespace
