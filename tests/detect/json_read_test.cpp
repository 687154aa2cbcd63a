#include <gtest/gtest.h>

#include "detect/project.hpp"

namespace {

TEST(DecodeJSON, PackageFields) {
    detect::packageJSON pkg;
    ASSERT_TRUE(
        detect::decodeJSON(R"({"Name":"x","SCRIPTS":{"build":"b","start":null},"dependencies":{"next":""},"devDependencies":{"next":"14",)"
                           R"("vite":"5"},"main":"srv.js","unknown":[1,{"a":true}],"engines":{"node":20}})",
                           pkg));
    EXPECT_EQ(pkg.Name, "x");
    EXPECT_EQ(pkg.script("build"), "b");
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
    std::string deep = std::string(10001, '[') + std::string(10001, ']');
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
        EXPECT_EQ(detect::decodeJSON(c.text, pkg), c.ok) << c.text.substr(0, 40);
    }
}

}  // namespace
