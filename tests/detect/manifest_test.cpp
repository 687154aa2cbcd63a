/*
 * Tests the keelpost.yml manifest in both directions: writing one from a plan and building a plan
 * from one. ManifestOf turns a plan into a manifest and Marshal into text; readManifest parses
 * text, and Analyze adds the validity rule, the defaults and the published port. The round trips
 * go through all of these and demand the same values, and at the end the same text. Other cases
 * fix the quoting of single values, the messages for bad files and the precedence of a manifest
 * over detection.
 */
#include "detect/manifest.hpp"

#include "core/text.hpp"
#include "helpers.hpp"

namespace {

using detect::MapTree;
using detect::Plan;
using namespace detect::testing;
using ojson = nlohmann::ordered_json;

// The exact opening of a written manifest. Expected texts are this plus the body, so a changed
// word here has to match what Marshal writes.
const std::string header = "# How Keelpost runs this app. Commit this file: deployments use it.\n"
                           "# Secrets are listed by name only; their values live in Keelpost.\n"
                           "# The published port and the domain are set per server by Keelpost.\n";

// Follows the path from plan to text. It returns a string, so the fatal ASSERT macros cannot be
// used; a failure is recorded and an empty text returned, which the caller's comparison then
// reports as well.
std::string marshalled(const Plan& plan) {
    auto m = detect::ManifestOf(plan);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    if (!m) return "";
    auto text = m->Marshal();
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().text());
    return text ? *text : "";
}

// Gives the words no error on success, so tests can compare one string whether the analysis should
// fail or pass.
std::string errorOf(const detect::Tree& tree, int64_t port = 0) {
    auto plan = detect::Analyze(tree, "", port);
    return plan ? "no error" : plan.error().text();
}

// A manifest that passes the validity rule, for tests that vary one part of it.
const std::string validManifest = "version: 1\n"
                                  "stack: custom\n"
                                  "web:\n"
                                  "    service: app\n"
                                  "    port: 3000\n"
                                  "compose: |\n"
                                  "    services:\n"
                                  "      app:\n"
                                  "        image: ${QEL_IMAGE}\n";

TEST(Manifest, MarshalGoApp) {
    // go.mod and main.go lead to the go stack, and DATABASE_URL in the example file brings in both
    // the PostgreSQL service and the secret bound to it.
    MapTree tree{{"go.mod", "module x\n"}, {"main.go", "package main\n"}, {".env.example", "DATABASE_URL=\n"}};
    // Empty parts such as profile, kind and commands have no line at all. The compose text is a
    // literal block, indented by four blanks and without a ports line, since the host port belongs
    // to the server. PORT is quoted so that it stays a string.
    EXPECT_EQ(marshalled(analyzed(tree)), header + "version: 1\n"
                                                   "path: .\n"
                                                   "stack: go\n"
                                                   "framework: Go\n"
                                                   "build:\n"
                                                   "    context: .\n"
                                                   "    dockerfile: Dockerfile\n"
                                                   "web:\n"
                                                   "    service: app\n"
                                                   "    port: 8080\n"
                                                   "    health_path: /\n"
                                                   "    timeout_seconds: 180\n"
                                                   "services:\n"
                                                   "    - type: postgresql\n"
                                                   "      binding: db\n"
                                                   "      reason: DATABASE_URL\n"
                                                   "secrets:\n"
                                                   "    - name: DATABASE_URL\n"
                                                   "      source: binding\n"
                                                   "      required: true\n"
                                                   "      reason: from the database binding\n"
                                                   "compose: |\n"
                                                   "    services:\n"
                                                   "      app:\n"
                                                   "        image: ${QEL_IMAGE}\n"
                                                   "        restart: unless-stopped\n"
                                                   "        environment:\n"
                                                   "          PORT: \"8080\"\n"
                                                   "          DATABASE_URL: ${DATABASE_URL}\n");
}

// Builds a plan by hand to show which keys are left out when they are empty and how numbers and
// commands are written.
TEST(Manifest, MarshalCommandsProfileAndOmissions) {
    Plan plan;
    plan.Stack = "laravel";
    plan.Path = "api";
    // Numbers as a JSON round trip leaves them; fractions are cut toward zero. No timeout: the
    // key is left out.
    plan.Config = nlohmann::json::parse(R"({"build": {"context": "api", "dockerfile": "api/Dockerfile"},
        "web": {"service": "app", "port": 8080.9, "health_path": "/up"}, "profile": "laravel"})");
    // The values are name, source, kind, required and reason. The empty reason leaves no line in
    // the output.
    plan.Secrets = {{"APP_KEY", "generate", "laravel_app_key", true, ""}};
    // Given out of order on purpose: the file lists about, cache-clear and tinker by name. The
    // three strings are command, description and service, and empty ones are omitted.
    plan.Commands = {{"cache-clear", {"php artisan optimize:clear", "", ""}},
                     {"about", {"php artisan about", "Show the app's environment and drivers", ""}},
                     {"tinker", {"php artisan tinker", "", "worker"}}};
    // The manifest takes its compose text from portless; Config has no compose entry here. That
    // keeps a server's published port out of the committed file.
    plan.portless = "services:\n  app:\n    image: ${QEL_IMAGE}\n";
    // The port 8080.9 is written as 8080. Framework and services are not set in the plan, so their
    // keys do not appear.
    EXPECT_EQ(marshalled(plan), header + "version: 1\n"
                                         "path: api\n"
                                         "stack: laravel\n"
                                         "build:\n"
                                         "    context: api\n"
                                         "    dockerfile: api/Dockerfile\n"
                                         "web:\n"
                                         "    service: app\n"
                                         "    port: 8080\n"
                                         "    health_path: /up\n"
                                         "profile: laravel\n"
                                         "secrets:\n"
                                         "    - name: APP_KEY\n"
                                         "      source: generate\n"
                                         "      kind: laravel_app_key\n"
                                         "      required: true\n"
                                         "commands:\n"
                                         "    about:\n"
                                         "        command: php artisan about\n"
                                         "        description: Show the app's environment and drivers\n"
                                         "    cache-clear:\n"
                                         "        command: php artisan optimize:clear\n"
                                         "    tinker:\n"
                                         "        command: php artisan tinker\n"
                                         "        service: worker\n"
                                         "compose: |\n"
                                         "    services:\n"
                                         "      app:\n"
                                         "        image: ${QEL_IMAGE}\n");
}

// Three styles are in use. Plain is taken when the text reads back as the same string, single
// quotes when YAML syntax stands in the way, and double quotes when plain text would become
// another type or when escapes are needed.
TEST(Manifest, ScalarStyles) {
    struct Case {
        std::string in, want;
    };
    // YAML 1.1 readers take yes and Off as booleans, 1:20 as a number in base 60 and 1_000 as
    // 1000, hence the quotes. Inside single quotes a quote is doubled, so 'q' becomes '''q'''. The
    // string with a zero byte is built with its length, as it would otherwise end at that byte. A
    // byte that is not UTF-8 turns into the replacement character, and the text can then stay
    // plain.
    for (auto& c : std::vector<Case>{
             {"production", "production"},
             {"php artisan queue:work --tries=3", "php artisan queue:work --tries=3"},
             {"http://x:80/#top", "http://x:80/#top"},
             {"it's", "it's"},
             {"naïve 日本", "naïve 日本"},
             {"-x", "-x"},
             {"1.2.3", "1.2.3"},
             // Plain, these would read back as another type.
             {"", "\"\""},
             {"yes", "\"yes\""},
             {"Off", "\"Off\""},
             {"true", "\"true\""},
             {"null", "\"null\""},
             {"~", "\"~\""},
             {"123", "\"123\""},
             {"-1.5", "\"-1.5\""},
             {"1e5", "\"1e5\""},
             {"0x1F", "\"0x1F\""},
             {"1_000", "\"1_000\""},
             {".inf", "\".inf\""},
             {"2001-12-14", "\"2001-12-14\""},
             {"1:20", "\"1:20\""},
             // Plain is not possible; single quotes carry it.
             {" lead", "' lead'"},
             {"trail ", "'trail '"},
             {"a: b", "'a: b'"},
             {"key:", "'key:'"},
             {"a #b", "'a #b'"},
             {"#x", "'#x'"},
             {"- x", "'- x'"},
             {"-", "'-'"},
             {"*star", "'*star'"},
             {"'q'", "'''q'''"},
             {"---", "'---'"},
             // Characters that need escapes.
             {"tab\there", "\"tab\\there\""},
             {"bell\a\"\\", "\"bell\\a\\\"\\\\\""},
             {"line\u2028sep", "\"line\\Lsep\""},
             {std::string("nul\0x", 5), "\"nul\\0x\""},
             {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
         }) {
        // Texts on one line are written the same way as values and as keys; the third argument
        // makes a difference only for several lines.
        EXPECT_EQ(detect::yamlScalar(c.in, 0), c.want) << core::quote(c.in);
        EXPECT_EQ(detect::yamlScalar(c.in, 0, true), c.want) << "as a key: " << core::quote(c.in);
    }
    // Several lines: a literal block under the key, with the hints a reader needs.
    EXPECT_EQ(detect::yamlScalar("a\n  b\n", 4), "|\n        a\n          b");
    // The minus sign records that the text has no final line break; a reader would otherwise add
    // one.
    EXPECT_EQ(detect::yamlScalar("a\nb", 0), "|-\n    a\n    b");
    // The plus sign keeps extra line breaks at the end. The returned text is one break short, so a
    // line break has to follow it in the file.
    EXPECT_EQ(detect::yamlScalar("a\n\n", 0), "|+\n    a\n");
    // A reader normally takes the indentation from the first line, but this one starts with blanks
    // of its own. The number 4 states the indentation, so of the six blanks before a two belong to
    // the value. The empty line in the middle gets no indentation.
    EXPECT_EQ(detect::yamlScalar("  a\n\nb\n", 0), "|4\n      a\n\n    b");
    EXPECT_EQ(detect::yamlScalar("a \nb\n", 0), "\"a \\nb\\n\"");  // a blank before a break would be lost
    EXPECT_EQ(detect::yamlScalar("a\nb", 0, true), "\"a\\nb\"");   // keys are never blocks
}

// Texts a careless writer would turn into other values or other YAML.
// clang-format off
const std::vector<std::string> awkward = {
    "",      "yes",     "no",    "true",    "null",   "~",     "123",        "1.5",      "0x1F",
    "a: b",  "a #b",    "#x",    " lead",   "trail ", "- x",   "it's",       "\"q\"",    "back\\slash",
    "[x]",   "{x}",     "&a *b", "!tag",    "%x",     "@x",    "`x`",        "|",        ">",
    "naïve", "日本語", "tab\t", "a ''b", "''", "two\nlines", "end\n", "\n\nlead", "multi\nline\n\n", "---", "...",
    "\tpp: {x\n",
};
// clang-format on

TEST(Manifest, RoundTripKeepsEveryValue) {
    // Sends values that are easy to misread through every kind of field, first through
    // readManifest alone and then through Analyze.
    Plan plan;
    plan.Stack = "node";
    plan.Framework = "Next.js: 14 # beta";
    plan.Path = "web app";
    // All web values are given and the timeout is above 180, so the defaults that Analyze fills in
    // cannot alter them and the later comparison of web can be exact.
    plan.Config = nlohmann::json::parse(R"({"build": {"context": " ", "dockerfile": "yes"},
        "web": {"service": "app", "port": 3000, "health_path": "/health?x=1#a", "timeout_seconds": 600},
        "profile": "no"})");
    plan.portless = "services:\n  app:\n    image: ${QEL_IMAGE}\n\n    command: 'x: y'\n";
    // The awkward text goes into the free fields, while bindings and secret names get a number to
    // stay distinct. Required alternates, so both boolean values are written and read.
    for (size_t i = 0; i < awkward.size(); ++i) {
        const std::string& v = awkward[i];
        std::string n = std::to_string(i);
        plan.Services.push_back({v, "b" + n, v});
        plan.Secrets.push_back({"S" + n, v, v, i % 2 == 0, v});
        // Here the text is also the mapping key, which covers the quoting of keys. The entries of
        // awkward all differ, so no command overwrites another.
        plan.Commands[v] = {v, v, v};
    }
    std::string text = marshalled(plan);
    auto read = detect::readManifest(text);
    // The error may be read only when there is no value; the streamed message is evaluated only
    // after the check has failed. A fatal check is needed as the lines below use the value.
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
    ASSERT_EQ(ojson(read->Services), ojson(plan.Services)) << text;
    ASSERT_EQ(ojson(read->Secrets), ojson(plan.Secrets)) << text;
    ASSERT_EQ(ojson(read->Commands), ojson(plan.Commands)) << text;

    // The same through Analyze, as a deployment reads it.
    MapTree tree{{"keelpost.yml", text}};
    // No port is passed, so nothing is published and the compose text has to equal portless
    // exactly.
    Plan back = analyzed(tree);
    EXPECT_EQ(back.Stack, plan.Stack);
    EXPECT_EQ(back.Framework, plan.Framework);
    EXPECT_EQ(back.Path, plan.Path);
    EXPECT_EQ(back.Confidence, "high");
    // A plan read from a manifest has a fixed summary and high confidence; neither is stored in
    // the file.
    EXPECT_EQ(back.Summary, "Uses the project's keelpost.yml.");
    EXPECT_EQ(ojson(back.Services), ojson(plan.Services));
    EXPECT_EQ(ojson(back.Secrets), ojson(plan.Secrets));
    EXPECT_EQ(ojson(back.Commands), ojson(plan.Commands));
    EXPECT_EQ(back.Config["web"], plan.Config["web"]);
    EXPECT_EQ(back.Config["build"], plan.Config["build"]);
    EXPECT_EQ(back.Config["profile"], "no");
    EXPECT_EQ(back.Config["compose"], plan.portless);
    EXPECT_EQ(back.portless, plan.portless);
    // Written again from what was read, the file is the same.
    EXPECT_EQ(marshalled(back), text);
}

TEST(Manifest, ComposeBlocksRoundTrip) {
    for (const std::string& compose : {
             // The texts differ in how they begin and end: no final line break, one or several,
             // leading blanks, an empty first line, a blank before a break. These decide between a
             // literal block, its hints and a quoted string.
             std::string("services:\n  app:\n    image: x\n"),
             std::string("no final line feed"),
             std::string("two final\n\n"),
             std::string("  indented first line\nthen less\n"),
             std::string("\nblank first line\n"),
             std::string("blank\n\n\nlines inside\n"),
             std::string("trailing blank \nline\n"),
             std::string("tab\tinside\n"),
             std::string("\n"),
         }) {
        detect::Manifest m;
        // Only a few fields are set and there is no web part. That is enough here, because Marshal
        // and readManifest do not apply the validity rule; Analyze does.
        m.Version = 1;
        m.Compose = compose;
        // A value over several lines inside a list item and in a nested mapping too.
        m.Secrets = {{"S", "ask", "", false, compose}};
        m.Commands = {{"c", {compose, "", ""}}};
        auto text = m.Marshal();
        ASSERT_TRUE(text.has_value());
        auto read = detect::readManifest(*text);
        ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << *text;
        // The three places have different indentation: the top level, a list item and a nested
        // mapping. The value must come back the same from each of them.
        EXPECT_EQ(read->Compose, compose) << *text;
        ASSERT_EQ(read->Secrets.size(), 1u);
        EXPECT_EQ(read->Secrets[0].Reason, compose) << *text;
        EXPECT_EQ(read->Commands["c"].Command, compose) << *text;
    }
}

TEST(Manifest, ManifestOfRefusesUnknownAndCopiesARead) {
    // An empty plan has no stack, and ManifestOf answers with an error instead of an empty
    // manifest.
    EXPECT_EQ(detect::ManifestOf(Plan{}).error().text(), "the project was not recognized");

    // A configuration with missing or mistyped values leaves the fields empty.
    Plan odd;
    odd.Stack = "go";
    // A wrong type is not converted: the number given as service leaves an empty name and the text
    // "80" leaves port 0. A fraction is cut toward zero, so -5.7 becomes -5 and not -6.
    odd.Config = nlohmann::json::parse(R"({"build": "x", "web": {"service": 1, "port": "80", "timeout_seconds": -5.7}})");
    auto m = detect::ManifestOf(odd);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Build.Context, "");
    EXPECT_EQ(m->Web.Service, "");
    EXPECT_EQ(m->Web.Port, 0);
    EXPECT_EQ(m->Web.TimeoutSeconds, -5);

    MapTree tree{{"keelpost.yml", validManifest + "framework: Own\n"}};
    Plan read = analyzed(tree);
    ASSERT_TRUE(read.Manifest.has_value());
    // Changes the plan but not the manifest it carries. ManifestOf has to return the manifest that
    // was read, so the old name Own is expected below.
    read.Framework = "changed after reading";
    auto copy = detect::ManifestOf(read);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->Framework, "Own");
    EXPECT_EQ(copy->Compose, read.Manifest->Compose);
}

// keelpost.yml is preferred, and keelpost.yaml is not looked at then: in the first case it says
// version 2, which would otherwise be refused. A path like keelpost.yml/x makes that name a
// folder, so the search moves on to the other spelling. Without either file the analysis falls
// back to detection.
TEST(Manifest, WhichFileIsRead) {
    struct Case {
        const char* name;
        MapTree tree;
        std::string stack, summary;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"yml wins over yaml", {{"keelpost.yml", validManifest}, {"keelpost.yaml", "version: 2\n"}},
              "custom", "Uses the project's keelpost.yml."},
             {"yaml alone", {{"keelpost.yaml", validManifest}}, "custom", "Uses the project's keelpost.yaml."},
             {"a folder named keelpost.yml is no manifest", {{"keelpost.yml/x", ""}, {"keelpost.yaml", validManifest}},
              "custom", "Uses the project's keelpost.yaml."},
             {"none: detection", {{"go.mod", "module x"}, {"main.go", "package main"}}, "go", "Go app."},
         }) {
        // The summary names the file that was used, so this check tells the two spellings apart.
        Plan plan = analyzed(c.tree);
        EXPECT_EQ(plan.Stack, c.stack) << c.name;
        EXPECT_EQ(plan.Summary, c.summary) << c.name;
    }
    // clang-format on
}

// Covers three stages of failure: text that is not YAML, values of the wrong type, and a readable
// file that misses something required. Problems with the text and types are reported first, with
// the line: port: eighty is named although that file also lacks a service and compose.
TEST(Manifest, BadManifestsStopTheAnalysis) {
    // One message serves for a wrong version and for each missing part, so a user sees the whole
    // rule at once.
    const std::string needs = "keelpost.yml: needs version: 1, compose and web (service, port)";
    struct Case {
        const char* name;
        std::string text, want;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"empty file", "", needs},
             {"only comments", "# nothing yet\n", needs},
             {"version 2", "version: 2\nweb: {service: app, port: 1}\ncompose: x\n", needs},
             {"no compose", "version: 1\nweb: {service: app, port: 1}\n", needs},
             {"no web service", "version: 1\nweb: {port: 1}\ncompose: x\n", needs},
             {"no web port", "version: 1\nweb: {service: app}\ncompose: x\n", needs},
             {"does not parse", "version: 1\nweb: [\n", "keelpost.yml: line 3: did not find expected node content while parsing a flow node"},
             {"duplicate key", "version: 1\nversion: 1\n", "keelpost.yml: line 2: duplicate key"},
             {"port not a number", "version: 1\nweb:\n    port: eighty\n", "keelpost.yml: line 3: port must be a whole number, not \"eighty\""},
             {"web not a mapping", "version: 1\nweb: app\n", "keelpost.yml: line 2: web must be a mapping, not a single value"},
             {"services not a list", "services:\n    type: redis\n", "keelpost.yml: line 1: services must be a list, not a mapping"},
             {"required not a boolean", "secrets:\n  - name: A\n    required: maybe\n",
              "keelpost.yml: line 3: required must be true or false, not \"maybe\""},
             {"top level a list", "- a\n", "keelpost.yml: the top level must be a mapping, not a list"},
             // Bytes that are not UTF-8 made the parser spin forever.
             {"not UTF-8", "%\xa0", "keelpost.yml: not valid YAML"},
             {"not UTF-8 in a value", "version: 1\nweb: {service: \xff}\n", "keelpost.yml: not valid YAML"},
             // A control character in a folded scalar once came back as heap bytes.
             {"control character", "build:\n context: >\x7f\t_", "keelpost.yml: line 2: control characters are not allowed"},
             {"unknown alias", "version: 1\npath: *nowhere\n", "keelpost.yml: line 2: unknown or circular alias"},
             {"alias inside its own anchor", "version: 1\nweb: &w {service: *w}\n", "keelpost.yml: line 2: unknown or circular alias"},
         }) {
        // The tree also holds a complete Go app. The analysis must fail all the same and not
        // quietly fall back to detecting it.
        MapTree tree{{"keelpost.yml", c.text}, {"go.mod", "module x"}, {"main.go", "package main"}};
        // Messages are compared in full, including the line. For the unclosed list the line is 3
        // although only two are filled, because the text ends after the second line break.
        EXPECT_EQ(errorOf(tree), c.want) << c.name;
    }
    // clang-format on
}

TEST(Manifest, ReadingIsLenientWhereItCostsNothing) {
    // Collects input that is accepted although it is unusual: unknown keys, keys without a value,
    // an anchor that nothing refers to, a hexadecimal port and a fraction. None of it stops the
    // reading.
    auto m = detect::readManifest("version: 1_0\n"  // underscores group digits: 10
                                  "path:\n"
                                  "unknown: [1, 2]\n"
                                  "web: &w\n"
                                  "    service: app\n"
                                  "    port: 0x50\n"
                                  "    timeout_seconds: 2.9\n"
                                  "secrets:\n"
                                  "  - {name: A, required: yes}\n"
                                  "  -\n"
                                  "commands:\n"
                                  "    run: {command: go run ., extra: 1}\n"
                                  "    other:\n");
    ASSERT_TRUE(m.has_value()) << m.error().text();
    // readManifest returns the version as it stands; the demand for version 1 comes later, in
    // Analyze.
    EXPECT_EQ(m->Version, 10);
    EXPECT_EQ(m->Path, "");
    // 0x50 is 5 times 16, which is 80.
    EXPECT_EQ(m->Web.Port, 80);
    // 2.9 is cut to 2, the same rule that ManifestOf follows for numbers in a plan.
    EXPECT_EQ(m->Web.TimeoutSeconds, 2);
    ASSERT_EQ(m->Secrets.size(), 2u);
    EXPECT_TRUE(m->Secrets[0].Required);
    // The empty list item is not dropped: it becomes a secret with empty fields and still counts
    // toward the size of 2.
    EXPECT_EQ(m->Secrets[1].Name, "");
    EXPECT_EQ(m->Commands["run"].Command, "go run .");
    // A command without a value keeps its name in the map.
    EXPECT_EQ(m->Commands.count("other"), 1u);
}

// Shows what Analyze fills in when a manifest leaves it out, and how the plan's configuration is
// put together from the rest.
TEST(Manifest, PlanDefaultsAndConfiguration) {
    struct Case {
        const char* name;
        std::string extra;
        // The timeout has a lower limit of 180: a missing one and 30 both become 180, while 600 is
        // kept.
        int64_t timeout;
        std::string health, context, dockerfile;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"nothing given", "", 180, "/", ".", "Dockerfile"},
             {"long timeout kept", "    timeout_seconds: 600\n", 600, "/", ".", "Dockerfile"},
             {"short timeout raised", "    timeout_seconds: 30\n", 180, "/", ".", "Dockerfile"},
             {"own values", "    health_path: /up\nbuild:\n    context: api\n    dockerfile: api/Dockerfile.prod\n", 180,
              "/up", "api", "api/Dockerfile.prod"},
         }) {
        // The extra text is appended right after the web entries. Lines indented by four blanks
        // therefore continue web, while build: without indentation starts a new top-level key.
        std::string text = "version: 1\nstack: custom\ncompose: x\nweb:\n    service: app\n    port: 3000\n" + c.extra;
        Plan plan = analyzed(MapTree{{"keelpost.yml", text}});
        EXPECT_EQ(plan.Config["web"], (nlohmann::json{{"service", "app"}, {"port", 3000}, {"health_path", c.health},
                                                      {"timeout_seconds", c.timeout}}))
            << c.name;
        EXPECT_EQ(plan.Config["build"], (nlohmann::json{{"context", c.context}, {"dockerfile", c.dockerfile}})) << c.name;
        // The path does not follow the build context: in the last case the context is api and the
        // path is still a single dot, because the manifest gives none.
        EXPECT_EQ(plan.Path, ".") << c.name;
    }
    // clang-format on

    Plan plan = analyzed(MapTree{{"keelpost.yml", validManifest + "path: api\n"
                                                                  "framework: Own\n"
                                                                  "profile: laravel\n"
                                                                  "services:\n    - {type: redis, binding: cache}\n"
                                                                  "secrets:\n"
                                                                  "    - {name: Z_TOKEN, source: ask, required: true}\n"
                                                                  "    - {name: OPTIONAL, source: ask}\n"
                                                                  "    - {name: DB_URL, source: binding, required: true}\n"
                                                                  "    - {name: A_KEY, source: generate}\n"
                                                                  "commands:\n    seed: {command: make seed, service: worker}\n"}});
    EXPECT_EQ(plan.Path, "api");
    EXPECT_EQ(plan.Framework, "Own");
    EXPECT_EQ(plan.Config["profile"], "laravel");
    // This list has the secrets to be provided for the app, sorted by name. DB_URL is missing
    // because its value comes from a binding, OPTIONAL because it is asked for but not required.
    // A_KEY is listed although it is not marked as required, since it is generated.
    EXPECT_EQ(plan.Config["secrets"], nlohmann::json::array({"A_KEY", "Z_TOKEN"}));
    // The command has no description, so the configuration leaves that key out and adds no empty
    // string.
    EXPECT_EQ(plan.Config["commands"], nlohmann::json::parse(R"({"seed": {"command": "make seed", "service": "worker"}})"));
    EXPECT_EQ(plan.Services.size(), 1u);
    // The plan itself keeps all four secrets, including the two that the configuration list leaves
    // out.
    EXPECT_EQ(plan.Secrets.size(), 4u);
    // The manifest is the whole truth: nothing of detection's is added.
    EXPECT_TRUE(plan.Processes.empty());
    // The manifest in this case has a compose text with its own settings, so there are no separate
    // ones to report.
    EXPECT_TRUE(plan.Env.empty());
    EXPECT_TRUE(plan.Files.empty());
    EXPECT_TRUE(plan.Warnings.empty());
}

TEST(Manifest, ManifestWinsOverDetectionWhateverTheSubFolder) {
    MapTree tree{{"keelpost.yml", validManifest}, {"api/go.mod", "module x"}, {"api/main.go", "package main"}};
    // Even missing, a folder that is not in the tree, gives a plan. With a manifest at the root
    // the sub-folder is not resolved, and the Go app in api is not looked at.
    for (std::string_view sub : {"", "api", "missing"}) {
        auto plan = detect::Analyze(tree, sub, 0);
        ASSERT_TRUE(plan.has_value()) << sub;
        EXPECT_EQ(plan->Stack, "custom") << sub;
        EXPECT_TRUE(plan->Manifest.has_value()) << sub;
    }
}

// A host port is added while the plan is made and never to the manifest, so one committed file can
// serve servers with different ports.
TEST(Manifest, PortPublishedOnReadOnly) {
    MapTree tree{{"keelpost.yml", validManifest}};
    const std::string asWritten = "services:\n  app:\n    image: ${QEL_IMAGE}\n";

    Plan unpublished = analyzed(tree, "", 0);
    EXPECT_EQ(compose(unpublished), asWritten);
    EXPECT_EQ(unpublished.portless, asWritten);

    Plan published = analyzed(tree, "", 8080);
    // 8080 is the port asked for and 3000 is the web port of the manifest. The line goes into the
    // service that web names, bound to loopback.
    EXPECT_EQ(compose(published), asWritten + "    ports: [\"127.0.0.1:8080:3000\"]\n");
    // Both stored texts stay as written. ManifestOf takes the manifest from here, so a published
    // port cannot get into the file.
    EXPECT_EQ(published.portless, asWritten);
    EXPECT_EQ(published.Manifest->Compose, asWritten);

    std::string otherService = validManifest;
    // 12 is the length of service: app. Only the web part is changed; the compose text still
    // defines app, so the two no longer agree.
    otherService.replace(otherService.find("service: app"), 12, "service: web");
    // The named service has to be found in the compose text to receive the ports line, so the
    // mismatch becomes an error here.
    EXPECT_EQ(errorOf(MapTree{{"keelpost.yml", otherService}}, 8080), "keelpost.yml: compose: service \"web\" not found");
    // Without a port nothing has to be inserted, and the same manifest is accepted.
    EXPECT_EQ(errorOf(MapTree{{"keelpost.yml", otherService}}, 0), "no error");
}

}  // namespace
