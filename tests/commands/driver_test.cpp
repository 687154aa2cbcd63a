// The wizard's driver: the shared text forms, the terminal questions, exit codes, and how a
// run writes its headers and ends at the first error.

#include <gtest/gtest.h>

#include <sstream>

#include "commands/setup.hpp"
#include "core/text.hpp"
#include "setup_fixture.hpp"
#include "tempdir.hpp"

using commands::Value;
using testing_support::StringWriter;

// Checks the parts of the wizard that can run without a panel: text helpers, the mapping from
// errors to exit codes, and the questions a projectSetup writes and reads through its own streams.
// The Terminal fixture sets the two streams and the Yes flag but no ui prompter, so the built-in
// terminal form is what gets compared, byte for byte. The last test goes through the public entry
// point and expects the run to stop in its first step.
TEST(Driver, Slug) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"My Shop_2", "my-shop-2"}, {"Ünïcode App", "n-code-app"}, {"---", "app"}, {"", "app"}, {"  api--v2  ", "api--v2"}, {"ÄBC", "bc"},
        {"a.b.c", "a-b-c"},
    };
    // A run of other characters becomes one dash and the ends are trimmed: "Ünïcode App" loses its
    // first letter and gives "n-code-app". Dashes typed in the input are kept as they are, so
    // "api--v2" stays double. When nothing is left, as with "---", the result is "app".
    for (auto& c : cases) EXPECT_EQ(commands::slug(c.in), c.want) << c.in;
}

TEST(Driver, FieldTextAndStrList) {
    EXPECT_EQ(commands::fieldText(Value()), "");
    EXPECT_EQ(commands::fieldText(Value("fra-1")), "fra-1");
    EXPECT_EQ(commands::fieldText(Value(8080)), "8080");
    // A whole number held as a double prints without a fraction, so it reads the same as the
    // integer above.
    EXPECT_EQ(commands::fieldText(Value(8080.0)), "8080");
    EXPECT_EQ(commands::fieldText(Value(1.5)), "1.5");
    EXPECT_EQ(commands::fieldText(Value(true)), "true");
    Value rec = {{"id", 7}, {"name", nullptr}};
    EXPECT_EQ(commands::fieldText(rec, "id"), "7");
    EXPECT_EQ(commands::fieldText(rec, "name"), "");
    EXPECT_EQ(commands::fieldText(rec, "missing"), "");
    // The list keeps its length: null turns into an empty string instead of being dropped, so
    // positions still match the input.
    EXPECT_EQ(commands::strList(Value::parse(R"(["worker", 3, null])")), (std::vector<std::string>{"worker", "3", ""}));
    EXPECT_TRUE(commands::strList(Value("worker")).empty());
}

TEST(Driver, EnvPathEscapesEachSegment) {
    commands::projectSetup ps;
    ps.project = "my app/x";
    ps.env = "..";
    // The slash must be escaped or the project name would add a path segment. The dots are escaped
    // too, because a bare ".." segment can be resolved as "go up one level".
    EXPECT_EQ(ps.envPath(), "/projects/my%20app%2Fx/environments/%2E%2E");
}

TEST(Driver, ExitErrorKeepsTextAndCause) {
    core::Error cause("the repository has no commits yet");
    auto e = commands::exitError(2, cause);
    EXPECT_EQ(e.text(), cause.text());
    EXPECT_TRUE(e.is(cause));
    EXPECT_EQ(commands::exitCode(e), 2);
    EXPECT_EQ(commands::exitCode(core::Error("plain")), 1);
    // The code is found through the wrapping error; an error that carries none, as on the line
    // above, counts as 1.
    EXPECT_EQ(commands::exitCode(core::Error::wrap("step", e)), 2);
}

// The terminal forms: what is written and what each answer gives.
struct Terminal {
    std::istringstream in;
    StringWriter out;
    commands::projectSetup ps;
    // ps keeps the addresses of in and out, so a Terminal has to stay where it was built.
    explicit Terminal(std::string answers, bool yes = false) : in(std::move(answers)) {
        ps.in = &in;
        ps.out = &out;
        ps.app.Yes = yes;
    }
};

TEST(Driver, TerminalConfirm) {
    struct Case {
        bool def;
        const char* answer;
        bool want;
        // clang-format off
    } cases[] = {
        {true, "", true},     {true, "HAYIR", false}, {true, "maybe", true}, {true, "n", false}, {true, "no\r", false},
        {false, "E", true},   {false, "", false},     {false, "evet", true}, {false, "Yes", true}, {false, "hayır", false},
        {false, "  y  ", true},
    };
    // clang-format on
    for (auto& c : cases) {
        Terminal t(std::string(c.answer) + "\n");
        // Case, surrounding blanks and a trailing carriage return are ignored, and the Turkish
        // answers count as well. A word it does not know, such as "maybe", gives the default.
        EXPECT_EQ(t.ps.confirm("Push it now?", c.def), c.want) << c.answer;
        EXPECT_EQ(t.out.text(), c.def ? "? Push it now? [Y/n] " : "? Push it now? [y/N] ");
    }
}

TEST(Driver, TerminalChoose) {
    std::vector<std::string> options = {"fra-1", "fra-2", "ams-1"};
    struct Case {
        const char* answer;
        int64_t want;
    } cases[] = {{"0", 1}, {"4", 1}, {"word", 1}, {"", 1}, {"3", 2}, {"1", 0}, {"2x", 1}, {"-1", 1}};
    for (auto& c : cases) {
        Terminal t(std::string(c.answer) + "\n");
        // Answers count from 1 and results from 0: "3" gives 2. Out of range or not purely a
        // number, such as "2x", falls back to index 1, shown to the user as 2.
        EXPECT_EQ(t.ps.choose("Which server should run it?", options, 1), c.want) << c.answer;
        EXPECT_EQ(t.out.text(), "? Which server should run it?\n    1) fra-1\n    2) fra-2\n    3) ams-1\n  choice [2]: ");
    }
}

TEST(Driver, TerminalAskAndSecret) {
    Terminal t("\n  shop  \n");
    EXPECT_EQ(t.ps.ask("Environment name", "production"), "production");
    EXPECT_EQ(t.ps.ask("Project name", ""), "shop");
    EXPECT_EQ(t.out.text(), "? Environment name [production]: ? Project name: ");

    Terminal s("s3cret\n");
    EXPECT_EQ(s.ps.secret("STRIPE_KEY (Enter to skip)"), "s3cret");
    EXPECT_EQ(s.out.text(), "? STRIPE_KEY (Enter to skip): ");

    // Past the end of the input every question takes its default.
    Terminal empty("");
    EXPECT_EQ(empty.ps.ask("Environment name", "production"), "production");
    EXPECT_TRUE(empty.ps.confirm("Apply?", true));
    EXPECT_EQ(empty.ps.secret("Token"), "");
}

TEST(Driver, YesTakesDefaultsWithoutWriting) {
    // These answers would show if they were read: the first question would return "no" instead of
    // "production".
    Terminal t("no\n3\nanswer\nsecret\n", true);
    EXPECT_EQ(t.ps.ask("Environment name", "production"), "production");
    EXPECT_TRUE(t.ps.confirm("Push it now?", true));
    EXPECT_EQ(t.ps.choose("Which?", {"a", "b"}, 1), 1);
    EXPECT_EQ(t.ps.secret("Token"), "");
    EXPECT_EQ(t.out.text(), "");
}

// A run in a folder that holds no known stack ends in step 1 with only its header written.
TEST(Driver, FirstErrorEndsTheRun) {
    testing_support::TempDir tmp;
    tmp.write("notes.txt", "just notes\n");
    StringWriter out;
    commands::SetupRun run;
    run.Dir = tmp.path();
    run.Out = &out;
    auto r = commands::RunProjectSetup(run);
    ASSERT_FALSE(r);
    EXPECT_EQ(commands::exitCode(r.error()), 1);
    // The header is written before the step's work, so it is there even though the step fails.
    EXPECT_EQ(out.text(), "\n\33[1m[1/10] Analyze the project\33[0m\n");
}
