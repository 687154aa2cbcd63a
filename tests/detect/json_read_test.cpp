/*
 * Pins down which texts the JSON record reader accepts and what it stores from them. Tables of
 * small documents go through decodeJSON into a fresh record, and the return value is checked along
 * with the fields. The cases cover syntax, string escapes, number range, nesting depth, key case,
 * repeated keys, nulls and workspace patterns. Being refused and leaving the record empty are
 * separate matters, which the workspace cases show.
 */
#include <gtest/gtest.h>

#include "detect/project.hpp"

namespace {

TEST(DecodeJSON, PackageFields) {
    detect::packageJSON pkg;
    // Name and SCRIPTS differ in case from the usual spelling and still fill their fields. The
    // values of unknown and engines have other types, which is fine because those keys are not
    // part of the record.
    ASSERT_TRUE(
        detect::decodeJSON(R"({"Name":"x","SCRIPTS":{"build":"b","start":null},"dependencies":{"next":""},"devDependencies":{"next":"14",)"
                           R"("vite":"5"},"main":"srv.js","unknown":[1,{"a":true}],"engines":{"node":20}})",
                           pkg));
    EXPECT_EQ(pkg.Name, "x");
    EXPECT_EQ(pkg.script("build"), "b");
    // A script given as null is still listed, so its presence is checked by count and not by its
    // text.
    EXPECT_TRUE(pkg.Scripts.count("start"));
    EXPECT_EQ(pkg.Main, "srv.js");
    EXPECT_TRUE(pkg.has("vite"));
    EXPECT_FALSE(pkg.has("react"));
    EXPECT_EQ(pkg.version("next"), "14");  // empty in dependencies, so devDependencies decides
}

TEST(DecodeJSON, WhatCountsAsAbsent) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Placed inside an object this makes 10002 levels, beyond the limit of 10000.
    std::string deep = std::string(10001, '[') + std::string(10001, ']');
    // Null and {} both succeed and give an empty record. Type errors count only where the record
    // has a field: a number for name is refused, and so is an object in place of a dependency
    // version.
    for (auto& c : std::vector<Case>{
             {"null", true},
             {"{}", true},
             {"{\"name\":\"caf\xe9\"}", true},  // a stray byte inside a string is tolerated
             {"\xEF\xBB\xBF{}", false},
             {"[]", false},
             {"{", false},
             {"{} x", false},
             {R"({"name":1})", false},
             {R"({"scripts":"build"})", false},
             {R"({"dependencies":{"a":{"b":1}}})", false},
             {R"({"x":)" + deep + "}", false},
         }) {
        detect::packageJSON pkg;
        // The deep case is over 20000 characters long, so only the start of a text is printed on
        // failure.
        EXPECT_EQ(detect::decodeJSON(c.text, pkg), c.ok) << c.text.substr(0, 40);
    }
}

TEST(DecodeJSON, StringsNumbersAndRefusals) {
    struct Case {
        std::string text;
        bool ok;
        std::string name;  // when it reads
    };
    auto named = [](std::string value) { return "{\"name\":" + value + "}"; };
    // Depth includes the outer object, so nested(10000) holds 9999 arrays and is the deepest text
    // that is accepted.
    auto nested = [](int depth) { return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    // Numbers are checked for range even under unknown keys. 1e-400 is too small for a double but
    // is accepted, while 1e309 overflows and is refused. The value counts and not the exponent as
    // written: 0.0001e313 equals 1e309 and fails, 0e999999 is zero and passes. In the same way 300
    // nines fit into a double and 320 do not. Where NAME follows name, the later value b wins,
    // since both spellings fill one field.
    for (auto& c : std::vector<Case>{
             {named(R"("a\"b\\c\/d\b\f\n\r\t")"), true, "a\"b\\c/d\b\f\n\r\t"},
             {named(R"("\u00e9\u20AC\u0000x")"), true, std::string("\xC3\xA9\xE2\x82\xAC\0x", 7)},
             {named(R"("\ud83d\ude00")"), true, "\xF0\x9F\x98\x80"},
             {named(R"("\ud83d")"), false, ""},         // high surrogate alone
             {named(R"("\ud83dx\ude00")"), false, ""},  // not followed by its low half
             {named(R"("\ud83d\u0041")"), false, ""},   // followed by something else
             {named(R"("\ude00")"), false, ""},         // low surrogate first
             {named(R"("\u12G4")"), false, ""},
             {named(R"("\x")"), false, ""},
             {named("\"a\tb\""), false, ""},  // control characters must be escaped
             {named("\"\xF0\x9F\x98\x80\""), true, "\xF0\x9F\x98\x80"},
             {named("\"a\xC0\xAF"
                    "b\xED\xA0\x80\""),
              true,
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"{\"name\":\"x\"}\xFF", false, ""},  // a stray byte outside a string
             {R"({"name":"a","NAME":"b"})", true, "b"},
             {R"({"name":"a","x":1.5e3,"y":-0,"z":[1E+2,0.25,-12e-3,true,false,null]})", true, "a"},
             {R"({"x":1e308,"y":-1.7976931348623157e308,"z":1e-400,"w":0e999999})", true, ""},
             {"{\"x\":" + std::string(300, '9') + "}", true, ""},
             {R"({"x":1e309})", false, ""},  // too large for a double
             {R"({"x":-2e308})", false, ""},
             {R"({"x":0.0001e313})", false, ""},
             {"{\"x\":" + std::string(320, '9') + "}", false, ""},
             {R"({"x":01})", false, ""},
             {R"({"x":1.})", false, ""},
             {R"({"x":.5})", false, ""},
             {R"({"x":+1})", false, ""},
             {R"({"x":1e})", false, ""},
             {R"({"x":-})", false, ""},
             {R"({"x":1,})", false, ""},
             {R"({"x":[1,]})", false, ""},
             {R"({"x":1 /* c */})", false, ""},
             {R"({'x':1})", false, ""},
             {R"({"x" 1})", false, ""},
             {R"({"x":tru})", false, ""},
             {R"({"x":nullx})", false, ""},
             {"", false, ""},
             {" \n\t\r", false, ""},
             {" \n{}\r\n ", true, ""},
             {nested(10000), true, ""},
             {nested(10001), false, ""},
         }) {
        detect::packageJSON pkg;
        // An unexpected result ends the whole test here, so the cases after it are not run.
        ASSERT_EQ(detect::decodeJSON(c.text, pkg), c.ok) << c.text.substr(0, 60);
        // For refused texts the table says nothing about Name, so it is not compared.
        if (c.ok) {
            EXPECT_EQ(pkg.Name, c.name) << c.text.substr(0, 60);
        }
    }
}

// Patterns come from a list or from the packages list inside an object, and entries that are not
// strings are passed over. Only the top-level key counts: workspaces below x or among the
// dependencies is ignored. Escapes are decoded, so a\/b becomes a/b.
TEST(DecodeJSON, WorkspacePatterns) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> workspaces;
    };
    using list = std::vector<std::string>;
    // clang-format off
    for (auto& c : std::vector<Case>{
             {R"({"workspaces":["apps/*",1,null,["x"],{"a":"b"},"packages/*"]})", true, list{"apps/*", "packages/*"}},
             {R"({"workspaces":{"packages":["a"],"nohoist":["b"]}})", true, list{"a"}},
             {R"({"workspaces":{"nohoist":["b"]}})", true, list{}},
             {R"({"workspaces":["a"],"workspaces":"b"})", true, list{}},              // the later one replaces
             {R"({"workspaces":{"packages":["a"],"packages":null}})", true, list{}},
             {R"({"workspaces":{"packages":["a"]},"workspaces":["b"]})", true, list{"b"}},
             {R"({"Workspaces":["a"],"workspaces":{"Packages":["b"]}})", true, list{}},  // keys match exactly
             {R"({"scripts":[],"workspaces":["a"]})", false, list{"a"}},            // the record refused, the list kept
             {R"({"workspaces":["a"])", false, list{}},                              // not whole JSON
             {R"([{"workspaces":["a"]}])", false, list{}},
             {R"({"x":{"workspaces":["a"]},"workspaces":{"x":{"packages":["b"]}}})", true, list{}},
             {R"({"dependencies":{"workspaces":"1","packages":"2"},"workspaces":["a\/b"]})", true, list{"a/b"}},
             {"{\"workspaces\":[\"caf\xe9\"]}", true, list{"caf\xEF\xBF\xBD"}},
         }) {
        // clang-format on
        detect::packageJSON pkg;
        // The result and the list are checked independently. A wrong type elsewhere makes the call
        // return false yet keeps the patterns, while text that is not complete JSON leaves none.
        EXPECT_EQ(detect::decodeJSON(c.text, pkg), c.ok) << c.text;
        EXPECT_EQ(pkg.Workspaces, c.workspaces) << c.text;
    }
    detect::packageJSON deep;
    EXPECT_FALSE(detect::decodeJSON(R"({"workspaces":["a"],"x":)" + std::string(10001, '[') + std::string(10001, ']') + "}", deep));
    // The list a stood before the part that is nested too deeply, and still nothing of it may
    // remain.
    EXPECT_TRUE(deep.Workspaces.empty());
}

TEST(DecodeJSON, RepeatedKeysAndNulls) {
    detect::packageJSON pkg;
    // Dependencies in another case adds to the same map, so c joins a and b, and b ends with its
    // later value 2. For scripts the null in between removes x, so only y is left.
    ASSERT_TRUE(detect::decodeJSON(R"({"dependencies":{"b":"1","a":"1","b":"2"},"Dependencies":{"c":"3","a":null},)"
                                   R"("scripts":{"x":"1"},"scripts":null,"scripts":{"y":"2"},"devDependencies":{"z":null}})",
                                   pkg));
    using map = detect::textMap;
    EXPECT_EQ(pkg.Dependencies, (map{{"a", "1"}, {"b", "2"}, {"c", "3"}}));  // a null entry keeps what was there
    EXPECT_EQ(pkg.Scripts, (map{{"y", "2"}}));                               // a null map empties it
    EXPECT_EQ(pkg.DevDependencies, (map{{"z", ""}}));

    // Names sharing their first eight bytes, out of order, a null before a value and after one.
    detect::packageJSON typed;
    // Here nod is null first and then 4, which gives 4; react is 1 first and then null, which
    // keeps 1.
    ASSERT_TRUE(detect::decodeJSON(R"({"dependencies":{"@types/react":"1","@types/node":"2","@types/nod":null,)"
                                   R"("@types/node":"3","@types/nod":"4","@types/react":null,"@types/no":"5"}})",
                                   typed));
    // Copying the entries to a vector makes the order of iteration part of the comparison: names
    // come out sorted, a shorter name before a longer one that begins with it.
    std::vector<std::pair<std::string, std::string>> inOrder(typed.Dependencies.begin(), typed.Dependencies.end());
    EXPECT_EQ(inOrder, (std::vector<std::pair<std::string, std::string>>{
                           {"@types/no", "5"}, {"@types/nod", "4"}, {"@types/node", "3"}, {"@types/react", "1"}}));
    EXPECT_EQ(typed.version("@types/node"), "3");
    // This is the beginning of stored names but not a name itself, so a lookup must compare the
    // whole length.
    EXPECT_FALSE(typed.has("@types/n"));

    detect::composerJSON composer;
    // The second require adds to the first instead of replacing it, so php is still there.
    ASSERT_TRUE(
        detect::decodeJSON(R"({"require":{"php":"^8.2"},"REQUIRE-DEV":{"x/y":"1"},"require":{"laravel/framework":"^11"}})", composer));
    EXPECT_EQ(composer.Require, (map{{"laravel/framework", "^11"}, {"php", "^8.2"}}));
    EXPECT_EQ(composer.RequireDev, (map{{"x/y", "1"}}));
    // A number is not a version string, so the call fails even though the record was filled
    // successfully before.
    EXPECT_FALSE(detect::decodeJSON(R"({"require":{"php":8}})", composer));
}

}  // namespace
