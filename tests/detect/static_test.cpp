/*
 * Runs project trees through analyzed and compares the plan that comes back, first for plain
 * static sites and then for projects that carry a Dockerfile of their own. Most tests are tables:
 * a row holds a small in-memory tree next to the stack, port, command or warning expected from it,
 * and checks that stream the row's name or text tell which row failed. One test also reads a
 * fixture folder from disk. The tests share no state, so their order does not matter.
 */
#include "helpers.hpp"

namespace {

using detect::MapTree;
using namespace detect::testing;

// An index in the root goes before one in a folder, so the first row copies the whole project. In
// the second row www is copied because site has no index.html, and in the third dist goes before
// site although both have one.
TEST(PlainStatic, WhereTheIndexIs) {
    struct Case {
        MapTree tree;
        std::string copy;
    };
    for (auto& c : std::vector<Case>{
             {{{"index.html", ""}, {"public/index.html", ""}}, "COPY . /srv\n"},
             {{{"www/index.html", ""}, {"site/about.html", ""}}, "COPY www /srv\n"},
             {{{"dist/index.html", ""}, {"site/index.html", ""}}, "COPY dist /srv\n"},
         }) {
        detect::Plan plan = analyzed(c.tree);
        EXPECT_EQ(plan.Stack, "static");
        EXPECT_EQ(plan.Framework, "Static website");
        EXPECT_EQ(plan.Confidence, "high");
        // The line breaks on both sides make this match a whole line, so a longer image tag or a
        // stage name after it would fail.
        EXPECT_NE(plan.Files["Dockerfile"].find("\nFROM caddy:2-alpine\n"), std::string::npos);
        EXPECT_NE(plan.Files["Dockerfile"].find(c.copy), std::string::npos) << c.copy;
        EXPECT_TRUE(plan.Env.empty());
    }
    // An index two folders down does not make a static site.
    MapTree deeper{{"docs/site/index.html", ""}};
    EXPECT_EQ(analyzed(deeper, "/").Stack, "unknown");
}

// The port comes from the first EXPOSE line, in upper or lower case and without its protocol:
// "expose 5000/tcp" followed by "EXPOSE 6000" gives 5000. With no usable EXPOSE, and 0 is not
// usable, a detected stack keeps its own port, so the Next.js row stays at 3000, while a project
// known by its Dockerfile alone falls back to 8080 and is told that this is an assumption.
TEST(ExistingDockerfile, OwnDockerfileWins) {
    struct Case {
        const char* name;
        MapTree tree;
        std::string stack, confidence;
        int64_t port;
        std::string warning;
    };
    // Shared by both Next.js rows. It is what turns the stack into nextjs and the confidence into
    // high, where a Dockerfile alone gives dockerfile and medium.
    auto next =
        std::pair<const std::string, std::string>{"package.json", R"({"dependencies":{"next":"14"},"scripts":{"build":"next build"}})"};
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"only a Dockerfile", {{"Dockerfile", "FROM x\nEXPOSE 3000\n"}}, "dockerfile", "medium", 3000,
              "Using the project's own Dockerfile; it must serve HTTP on port 3000."},
             {"no EXPOSE", {{"Dockerfile", "FROM x\n"}}, "dockerfile", "medium", 8080,
              "Your Dockerfile has no EXPOSE line; Keelpost assumes the app listens on port 8080."},
             {"lower case, protocol, only the first", {{"Dockerfile", "FROM x\n  expose 5000/tcp\nEXPOSE 6000\n"}}, "dockerfile", "medium", 5000,
              "Using the project's own Dockerfile; it must serve HTTP on port 5000."},
             {"next exposing 8080", {next, {"Dockerfile", "EXPOSE 8080"}}, "nextjs", "high", 8080,
              "Using the project's own Dockerfile; it must serve HTTP on port 8080."},
             {"next without EXPOSE keeps 3000", {next, {"Dockerfile", "FROM node"}}, "nextjs", "high", 3000,
              "Using the project's own Dockerfile; it must serve HTTP on port 3000."},
             {"EXPOSE 0 counts as none", {{"Dockerfile", "EXPOSE 0"}}, "dockerfile", "medium", 8080,
              "Your Dockerfile has no EXPOSE line; Keelpost assumes the app listens on port 8080."},
         }) {
        detect::Plan plan = analyzed(c.tree);
        EXPECT_EQ(plan.Stack, c.stack) << c.name;
        EXPECT_EQ(plan.Confidence, c.confidence) << c.name;
        EXPECT_EQ(plan.Config["web"]["port"], c.port) << c.name;
        EXPECT_EQ(plan.Config["build"]["dockerfile"], "Dockerfile") << c.name;
        // The project's Dockerfile is built as it is, so the plan must not bring a generated one.
        EXPECT_TRUE(plan.Files.empty()) << c.name;
        // Warnings[0] below needs an entry. A failed ASSERT leaves the whole test, so the rows
        // after it do not run.
        ASSERT_FALSE(plan.Warnings.empty()) << c.name;
        // The warning about the Dockerfile has to come first; later ones are not compared here.
        EXPECT_EQ(plan.Warnings[0], c.warning) << c.name;
    }
    // clang-format on
}

// A Dockerfile does not hide what the other files tell: the version in package.json still gives
// "Next.js 14", and DATABASE_URL in .env.example still asks for one service, PostgreSQL.
TEST(ExistingDockerfile, KeepsWhatTheDetectorFound) {
    MapTree tree{{"package.json", R"({"dependencies":{"next":"14"}})"},
                 {"Dockerfile", "EXPOSE 8080"},
                 {".env.example", "DATABASE_URL=postgres://x\n"}};
    detect::Plan plan = analyzed(tree);
    EXPECT_EQ(plan.Framework, "Next.js 14");
    EXPECT_EQ(plan.Services.size(), 1u);
    EXPECT_EQ(plan.Env.at("HOSTNAME"), "0.0.0.0");
    EXPECT_EQ(plan.Summary, "Next.js 14 app. Needs PostgreSQL.");

    // An empty Dockerfile does not count as one, whereas a lone "EXPOSE 0" in the test above is
    // enough for the dockerfile stack.
    MapTree empty{{"Dockerfile", ""}};
    EXPECT_EQ(analyzed(empty).Stack, "unknown");
}

// The image's own PORT is where the app listens: the plan's port and PORT agree with it
// instead of with the source's fallback (which would override it at run time).
TEST(ExistingDockerfile, ItsPortSettingWins) {
    // Each row expects the same number twice, as the plan's port and as the text of PORT. The rows
    // cover several settings on one ENV line, the older form with a blank (PORT 4000), lower case
    // and quotation marks. APP_PORT=7000 ends in PORT but is a different name, so that row gets
    // 3000.
    struct Case {
        const char* dockerfile;
        int64_t port;
        std::string env;
    } cases[] = {
        {"FROM node:22\nENV PORT=8080\nEXPOSE 8080\nCMD [\"node\", \"server.js\"]\n", 8080, "8080"},
        {"FROM node:22\nENV NODE_ENV=production PORT=5000\nCMD node server.js\n", 5000, "5000"},
        {"FROM node:22\nenv PORT 4000\nCMD node server.js\n", 4000, "4000"},
        {"FROM node:22\nENV PORT=\"9000\"\n", 9000, "9000"},
        {"FROM node:22\nENV APP_PORT=7000\nEXPOSE 3000\n", 3000, "3000"},  // another variable
        {"FROM node:22\nEXPOSE 3000\n", 3000, "3000"},
    };
    for (auto& c : cases) {
        // server.js falls back to 3000, so in the first four rows a plan that took its port from
        // the source instead of the ENV line would fail.
        MapTree tree{{"package.json", R"({"dependencies":{"express":"4"},"scripts":{"start":"node server.js"}})"},
                     {"server.js", "app.listen(process.env.PORT || 3000);\n"},
                     {"Dockerfile", c.dockerfile}};
        detect::Plan plan = analyzed(tree);
        EXPECT_EQ(plan.Config["web"]["port"], c.port) << c.dockerfile;
        EXPECT_EQ(plan.Env.at("PORT"), c.env) << c.dockerfile;
    }
}

// An image with no CMD or ENTRYPOINT of its own runs what the project's compose file runs.
TEST(ExistingDockerfile, CommandFromTheComposeFile) {
    detect::DirTree fixture(std::string(DETECT_FIXTURES) + "/compose-worker");
    detect::Plan plan = analyzed(fixture, "", 8081);
    EXPECT_EQ(plan.Stack, "flask");
    ASSERT_EQ(plan.Processes.size(), 1u);
    EXPECT_EQ(plan.Processes[0].Name, "app");
    EXPECT_EQ(plan.Processes[0].Command, "gunicorn notes.app:app --bind 0.0.0.0:8000 --access-logfile -");
    // The plan calls the process app, while the reason keeps the service's name from the compose
    // file, web.
    EXPECT_EQ(plan.Processes[0].Reason, "the command of the web service in docker-compose.yml");
    // One unbroken piece of text is searched for, so the order of the keys and the indentation are
    // checked too. ${QEL_IMAGE} must stay as it is, for compose to fill in when it reads the file.
    EXPECT_NE(
        plan.Config["compose"].get<std::string>().find("  app:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n"
                                                       "    command: \"gunicorn notes.app:app --bind 0.0.0.0:8000 --access-logfile -\"\n"
                                                       "    ports: [\"127.0.0.1:8081:8000\"]\n"),
        std::string::npos)
        << plan.Config["compose"];
    // Comparing the whole list shows that a command found in the compose file also keeps the
    // warning about a missing CMD away.
    EXPECT_EQ(plan.Warnings, std::vector<std::string>{"Using the project's own Dockerfile; it must serve HTTP on port 8000."});
    EXPECT_EQ(plan.Summary, "Flask app. Needs PostgreSQL.");

    const std::string bare = "Your Dockerfile has no CMD or ENTRYPOINT, and its base image python:3.12-slim starts no app; add a CMD line "
                             "that starts it.";
    const std::string python = "FROM python:3.12-slim\nEXPOSE 8000\n";
    // An image with its own CMD or ENTRYPOINT, even one inherited from a named stage (Base and
    // base are the same name), expects neither command nor warning. Otherwise a compose service
    // counts if it builds this folder with this Dockerfile: "." and "./" do, "./api" and
    // Dockerfile.dev do not. Broken YAML is treated like no compose file. The warning is for base
    // images that start nothing, such as alpine:3, and not for nginx or an unknown image.
    struct Case {
        const char* name;
        MapTree tree;
        // A command given as a list becomes one shell line, with quotes around the words that need
        // them. In migrate && serve 'x' each inner quote turns into '"'"', which closes the
        // quoting, adds a quoted ' and opens it again.
        std::string command, warning;
    };
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"a command text", {{"Dockerfile", python}, {"compose.yaml", "services:\n  api:\n    build: .\n    command: python -m api\n"}},
              "python -m api", ""},
             {"a list, quoted where a word needs it",
              {{"Dockerfile", python},
               {"compose.yml", "services:\n  api:\n    build: ./\n    command:\n      - sh\n      - -c\n      - \"migrate && serve 'x'\"\n"}},
              "sh -c 'migrate && serve '\"'\"'x'\"'\"''", ""},
             {"entrypoint and command together",
              {{"Dockerfile", python},
               {"docker-compose.yaml", "services:\n  api:\n    build:\n      context: .\n    entrypoint: [\"python\", \"-m\"]\n    command: [\"api\"]\n"}},
              "python -m api", ""},
             {"of several services built here, the one with ports",
              {{"Dockerfile", python},
               {"docker-compose.yml", "services:\n  worker:\n    build: .\n    command: rq worker\n"
                                      "  web:\n    build: .\n    command: gunicorn a:b\n    ports: [\"8000:8000\"]\n"}},
              "gunicorn a:b", ""},
             {"compose.yaml before docker-compose.yml",
              {{"Dockerfile", python}, {"compose.yaml", "services:\n  a:\n    build: .\n    command: one\n"},
               {"docker-compose.yml", "services:\n  a:\n    build: .\n    command: two\n"}},
              "one", ""},
             {"a service built from another Dockerfile",
              {{"Dockerfile", python},
               {"compose.yaml", "services:\n  a:\n    build:\n      context: .\n      dockerfile: Dockerfile.dev\n    command: dev\n"}},
              "", bare},
             {"a service built elsewhere", {{"Dockerfile", python}, {"compose.yaml", "services:\n  a:\n    build: ./api\n    command: x\n"}},
              "", bare},
             {"no compose file", {{"Dockerfile", python}}, "", bare},
             {"compose text that is not YAML", {{"Dockerfile", python}, {"compose.yaml", "services: [\n"}}, "", bare},
             {"the image's own CMD wins",
              {{"Dockerfile", "FROM python:3\nCMD [\"python\", \"app.py\"]\n"}, {"compose.yaml", "services:\n  a:\n    build: .\n    command: x\n"}},
              "", ""},
             {"an ENTRYPOINT inherited from an earlier stage",
              {{"Dockerfile", "FROM node:22 AS Base\nENTRYPOINT [\"node\"]\nFROM base\nCOPY . .\n"},
               {"compose.yaml", "services:\n  a:\n    build: .\n    command: x\n"}},
              "", ""},
             {"a CMD of another stage only, continued lines",
              {{"Dockerfile", "FROM golang:1.22 AS build\nCMD go run .\nFROM \\\n  alpine:3\nCOPY --from=build /app /app\n"}},
              "", "Your Dockerfile has no CMD or ENTRYPOINT, and its base image alpine:3 starts no app; add a CMD line that "
                  "starts it."},
             {"a server image serves by itself", {{"Dockerfile", "FROM nginx:alpine\nCOPY . /usr/share/nginx/html\n"}}, "", ""},
             {"an unknown image may bring its command", {{"Dockerfile", "FROM ghcr.io/acme/runtime:2\n"}}, "", ""},
             {"no FROM line says nothing", {{"Dockerfile", "EXPOSE 8000\n"}}, "", ""},
         }) {
        detect::Plan p = analyzed(c.tree, "", 8081);
        // No process, or a first one that is not app, becomes the empty text that such rows
        // expect. The emptiness test must stay in front, since Processes[0] needs an entry.
        std::string command = !p.Processes.empty() && p.Processes[0].Name == "app" ? p.Processes[0].Command : "";
        EXPECT_EQ(command, c.command) << c.name;
        // The first warning is taken over as it is, because its wording is tested above. A plan
        // without warnings still fails: the expected list then holds one empty text and the real
        // one nothing.
        std::vector<std::string> expected = {p.Warnings.empty() ? "" : p.Warnings[0]};
        // The warning about the missing command must therefore be the second and last one.
        if (!c.warning.empty()) expected.push_back(c.warning);
        EXPECT_EQ(p.Warnings, expected) << c.name;
    }
    // clang-format on
}

}  // namespace
