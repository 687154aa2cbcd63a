/*
 * Checks how example environment files are read and how a project collects settings, services and
 * secrets from them. Small in-memory trees stand in for a repository; envExample picks and parses
 * one file, and askSecrets turns secret-like names from it into plan entries. Several checks
 * concern repeats, because the rules differ: a repeated variable or setting takes the later value
 * in its first position, while a repeated service or secret keeps the first entry.
 */
#include <gtest/gtest.h>

#include "detect/project.hpp"

namespace {

using detect::MapTree;
using detect::project;

// Joins the variables in the order the file object lists them, so one string comparison covers
// names, values and positions.
std::string shown(const detect::envFile& env) {
    std::string out;
    for (auto& [name, value] : env.variables()) out.append(name).append("=").append(value).append(";");
    return out;
}

TEST(EnvExample, Lines) {
    // In the first case B = 2 is dropped because of the blank before the equals sign. Quotes are
    // removed from the outside only and can go in layers: M="'a'" gives a. The unquoted value 1 #
    // one keeps its comment text. Names that start with a digit or an underscore, or contain
    // lower-case letters or dashes, are skipped without ending the read.
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"plain and blank lines", "A=1\n\n  # note\nB = 2\nC=3", "A=1;C=3;"},
             {"export and quotes", "export TOKEN_KEY=\"abc\"\nexport=1\nQ='x\"y'\nM=\"'a'\"'", "TOKEN_KEY=abc;Q=x\"y;M=a;"},
             {"quote inside stays", "S=\"he said \"hi\" ok\"", "S=he said \"hi\" ok;"},
             {"later value, first position", "K=a\nL=1\nK=b\n", "K=b;L=1;"},
             {"names are strict", "lower=1\n1A=2\nA-B=3\n_X=4\nOK_1=5\nNOEQUALS\n", "OK_1=5;"},
             {"carriage returns and comments after values", "A=1 # one\r\nB=\r\n", "A=1 # one;B=;"},
             {"value keeps its inner equals", "URL=postgres://u:p@h/db?x=1", "URL=postgres://u:p@h/db?x=1;"},
             {"unicode white space trimmed", "\xC2\xA0" "A=\xE2\x80\x83x\xC2\xA0\n", "A=x;"},
         }) {
        MapTree tree{{".env.example", c.text}};
        project p(tree, ".");
        EXPECT_EQ(shown(p.envExample()), c.want) << c.name;
    }
    // clang-format on
}

TEST(EnvExample, StopsAtALineLongerThan64KiB) {
    // This is 65535 characters. With substr(2) the line B=... is exactly 65535 long and is read;
    // with substr(1) it is 65536 long and ends the reading.
    std::string fits(64 * 1024 - 1, 'x');
    MapTree ok{{".env.example", "A=1\nB=" + fits.substr(2) + "\nC=3\n"}};
    EXPECT_EQ(shown(project(ok, ".").envExample()), "A=1;B=" + fits.substr(2) + ";C=3;");
    MapTree tooLong{{".env.example", "A=1\nB=" + fits.substr(1) + "\nC=3\n"}};
    // A, read before the long line, is kept. C is lost along with B, so the rest of the file is
    // not resumed.
    EXPECT_EQ(shown(project(tooLong, ".").envExample()), "A=1;");
}

// A long file looks names up by hash: repeats before and after that starts, and lookups of
// names early and late, must read as in a short one.
TEST(EnvExample, ManyNamesKeepFirstPositionAndLastValue) {
    std::string text, want;
    for (int i = 0; i < 100; ++i) text += "N" + std::to_string(i) + "=a\n";
    text += "N3=b\nN90=c\nN31=d\nN32=e\nNEW=f\n";
    for (int i = 0; i < 100; ++i) {
        // A repeated name stays where the first loop put it and only its value changes: N3 is
        // still printed fourth, now as N3=b.
        const char* v = i == 3 ? "b" : i == 90 ? "c" : i == 31 ? "d" : i == 32 ? "e" : "a";
        want += "N" + std::to_string(i) + "=" + v + ";";
    }
    // NEW was first seen after the hundred others, so it comes last.
    want += "NEW=f;";
    MapTree tree{{".env.example", text}};
    project p(tree, ".");
    const detect::envFile& env = p.envExample();
    EXPECT_EQ(shown(env), want);
    EXPECT_EQ(env.value("N90"), "c");
    EXPECT_EQ(env.value("N0"), "a");
    EXPECT_EQ(env.value("NEW"), "f");
    // N99 is the last numbered name, so N100 must not be found although it shares its beginning
    // with N10.
    EXPECT_FALSE(env.lists("N100"));
}

TEST(EnvExample, FirstNonEmptyFileWins) {
    struct Case {
        MapTree tree;
        std::string want;
    };
    // An empty .env.example does not stop the search, so .env.sample is used. Files are not
    // merged: in the first case B is absent. A real .env is not read, which keeps its values out
    // of the plan.
    for (auto& c : std::vector<Case>{
             {{{".env.example", "A=1"}, {".env.sample", "B=1"}}, "A=1;"},
             {{{".env.example", ""}, {".env.sample", "B=1"}}, "B=1;"},
             {{{".env.dist", "C=1"}, {"example.env", "D=1"}}, "C=1;"},
             {{{"example.env", "D=1"}}, "D=1;"},
             {{{".env", "SECRET=1"}}, ""},
         }) {
        EXPECT_EQ(shown(project(c.tree, ".").envExample()), c.want);
    }
    // With a sub-folder only the file in that folder counts; the one at the root adds nothing.
    MapTree sub{{"api/.env.example", "A=1"}, {".env.example", "B=2"}};
    EXPECT_EQ(shown(project(sub, "api").envExample()), "A=1;");
}

TEST(AskSecrets, SecretLikeNamesThatAreNotHandled) {
    MapTree tree{{".env.sample", "APP_NAME=x\nSTRIPE_KEY=\nAPI_KEY_ID=\nPUBLIC_KEY_URL=\nDB_PASS=\nSENTRY_DSN=\nSECRETARY=\n"
                                 "HANDLED_TOKEN=\nGITHUB_WEBHOOK_SECRET=\nMY_SECRET_KEY_X=\nSTRIPE_KEY=again\n"}};
    project p(tree, ".");
    p.addSecret({.Name = "DB_PASS", .Source = "binding", .Required = true});
    // The predicate marks names that the caller deals with itself, here HANDLED_TOKEN, and these
    // are skipped. DB_PASS is already a secret of the plan and keeps its binding source.
    p.askSecrets(p.envExample(), [](std::string_view n) { return n == "HANDLED_TOKEN"; });
    std::vector<std::string> got;
    for (auto& s : p.plan.Secrets) {
        got.push_back(s.Name + "/" + s.Source);
        if (s.Source == "ask") {
            // Asked secrets are optional, so a compose file generated from this plan does not list
            // them.
            EXPECT_FALSE(s.Required);
            EXPECT_EQ(s.Reason, "listed in .env.example");
            EXPECT_EQ(s.Kind, "");
        }
    }
    // DB_PASS leads because it was added before the file was searched; the rest follow file order,
    // with STRIPE_KEY once despite its repeat. The match goes by parts of the name: API_KEY_ID and
    // SECRETARY are taken, PUBLIC_KEY_URL and MY_SECRET_KEY_X are not.
    EXPECT_EQ(got, (std::vector<std::string>{"DB_PASS/binding", "STRIPE_KEY/ask", "API_KEY_ID/ask", "SENTRY_DSN/ask", "SECRETARY/ask",
                                             "GITHUB_WEBHOOK_SECRET/ask"}));
    EXPECT_TRUE(p.plan.Env.empty());  // names that are not secrets are not settings either
}

TEST(ProjectState, EnvKeepsFirstPositionAndListsStayUnique) {
    MapTree tree;
    project p(tree, ".");
    p.env("B", "1");
    p.env("A", "2");
    p.env("B", "3");
    // The order lives in envOrder, apart from the values in plan.Env. Setting B again changes its
    // value to 3 without moving it behind A.
    EXPECT_EQ(p.envOrder, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(p.plan.Env.at("B"), "3");
    p.addService({"redis", "cache", "first"});
    p.addService({"redis", "other", "second"});
    p.addSecret({.Name = "X", .Source = "generate"});
    p.addSecret({.Name = "X", .Source = "ask"});
    ASSERT_EQ(p.plan.Services.size(), 1u);
    // Services are unique by type and secrets by name. The second call is ignored as a whole, so
    // its binding or source is not merged in.
    EXPECT_EQ(p.plan.Services[0].Reason, "first");
    ASSERT_EQ(p.plan.Secrets.size(), 1u);
    EXPECT_EQ(p.plan.Secrets[0].Source, "generate");
    EXPECT_TRUE(p.hasService("redis"));
    EXPECT_FALSE(p.hasService("mysql"));
}

TEST(ProjectState, RelAndReadBelowTheFolder) {
    MapTree tree{{"api/x.txt", "hello"}};
    project p(tree, "api");
    EXPECT_EQ(p.rel("api/cmd/server"), "cmd/server");
    // The folder has to match as a whole path part. apix only begins with the same letters, so the
    // path comes back unchanged.
    EXPECT_EQ(p.rel("apix/cmd"), "apix/cmd");
    EXPECT_EQ(p.read("x.txt"), "hello");
    // A missing file reads as empty text, so only exists can tell it from an empty file.
    EXPECT_EQ(p.read("missing"), "");
    EXPECT_TRUE(p.exists("x.txt"));
    EXPECT_FALSE(p.exists("y.txt"));
}

}  // namespace
