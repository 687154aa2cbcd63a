// The panel double's Git accounts, repository launches and operations: what the repositories
// view lists and searches, and what the repository deploy view analyses, launches and follows
// until the build and the deployment settle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/context.hpp"
#include "core/json.hpp"
#include "mcpserver/api.hpp"
#include "panelsim/server.hpp"

namespace {

using nlohmann::json;

// An id as a path holds it; the client reads every number as a double.
std::string idOf(const json& v) { return core::scalarText(v); }

// Heads of the branches main and next in the scenario. The log shows a commit by its first seven
// characters, so this one reads 3f2a9c1 there.
const std::string headMain = "3f2a9c1d0b8e7f6a5d4c3b2a190817161514f3e2";
const std::string headNext = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d";

// A small Node app from which the tests expect a fixed plan: stack node, port 3000 as in
// server.js, one postgresql service, SESSION_SECRET to generate and STRIPE_SECRET_KEY to ask for.
// DATABASE_URL is not among the stored secrets, since the service binding supplies it. Changing
// these files changes those expectations.
json nodeFiles() {
    return {{"package.json",
             R"({"name": "shop", "scripts": {"start": "node server.js"}, "dependencies": {"express": "^4.19.0", "pg": "^8.11.0"}})"},
            {"server.js", "const app = require('express')();\napp.listen(process.env.PORT || 3000);\n"},
            {".env.example", "DATABASE_URL=postgres://localhost/shop\nSESSION_SECRET=\nSTRIPE_SECRET_KEY=\n"}};
}

// The state the simulated panel starts from; tests may change it before start(). Server 1 is
// online and its agent holds both the worker and the builder role, while server 2 is offline and
// serves a refusal case. Connection ids are a number, 7, and a text, gl-2, so both kinds pass
// through paths and bodies. Repository 102 has no files and so yields no known stack.
json scenario() {
    // In these nested braces nlohmann::json makes an object of a list whose items are all pairs
    // beginning with a text, and an array of anything else. Empty ones need json::object() or
    // json::array(), because {} alone would be null.
    return {
        {"tokens", {{{"token", "good"}}}},
        {"servers", {{{"id", 1}, {"name", "fra-1"}, {"status", "online"}}, {{"id", 2}, {"name", "old-1"}, {"status", "offline"}}}},
        {"agents", {{{"id", 11}, {"server_id", 1}, {"revoked_at", nullptr}, {"roles", {"worker", "builder"}}}}},
        {"service_types", {{{"type", "postgresql"}}, {{"type", "redis"}}}},
        {"services",
         {{{"id", 21}, {"name", "pg-main"}, {"type", "postgresql"}, {"server_id", 1}, {"status", "running"}, {"binding_count", 2}}}},
        {"registries", {{{"id", 41}, {"name", "keelpost"}, {"host", "registry.test"}}}},
        {"projects",
         {{{"id", 31}, {"name", "blog"}, {"repository_url", "https://git.test/ada/blog.git"}, {"environments", json::array()}}}},
        {"git_connections",
         {{{"id", 7}, {"name", "ada-gh"}, {"kind", "app"}, {"provider", "github"}, {"username", "ada"}},
          {{"id", "gl-2"}, {"name", "work"}, {"kind", "oauth"}, {"provider", "gitlab"}, {"username", "ada.l"}}}},
        {"repositories",
         {{{"id", 101},
           {"connection_id", 7},
           {"repository", "ada/shop"},
           {"default_branch", "main"},
           {"private", true},
           {"project", nullptr},
           {"https_url", "https://git.test/ada/shop.git"},
           {"ssh_url", "git@git.test:ada/shop.git"},
           {"commit", headMain},
           {"files", nodeFiles()},
           {"branches", {{"next", {{"commit", headNext}, {"files", {{"index.html", "<h1>soon</h1>\n"}}}}}}}},
          {{"id", 102},
           {"connection_id", 7},
           {"repository", "team/Odd Name & More"},
           {"default_branch", "trunk"},
           {"private", false},
           {"https_url", "https://git.test/team/odd.git"},
           {"ssh_url", "git@git.test:team/odd.git"},
           {"commit", headMain},
           {"files", json::object()}},
          {{"id", 103},
           {"connection_id", "gl-2"},
           {"repository", "ada/blog"},
           {"default_branch", "main"},
           {"private", false},
           {"project", "blog"},
           {"https_url", "https://git.test/ada/blog.git"},
           {"ssh_url", "git@git.test:ada/blog.git"},
           {"commit", headMain},
           {"files", json::object()}}}},
        {"build_script", {"queued", "running", "completed"}},
        {"deployment_script", {"running", "completed"}},
    };
}

// Gives each test a simulated panel and short helpers over its HTTP routes. start() has to come
// first, as the helpers read sim. Reading a status is what moves the simulation on, so an extra
// GET of an operation, a build list or a deployment can shift the states that later lines expect.
class LaunchesTest : public ::testing::Test {
protected:
    void start(json sc = scenario()) {
        // Replaces the simulator of an earlier call, so a test that loops over cases can begin
        // each one with fresh state.
        sim = std::make_unique<panelsim::Server>(std::move(sc));
        // Inside a helper a failed ASSERT leaves just this function; the test itself goes on.
        ASSERT_TRUE(sim->start());
    }

    // Sends one request with the token the scenario knows, through a new client and with a
    // ten-second limit each time. A null body stands for a request without one.
    core::Result<mcpserver::Value> call(const std::string& method, const std::string& path, const json& body = nullptr,
                                        const mcpserver::Query& query = {}) {
        mcpserver::API api{sim->apiURL(), "good", nullptr, "test/1"};
        return api.Do(core::Context().withTimeout(std::chrono::seconds(10)), method, path, query, body);
    }
    // An unexpected success turns into a text of its own, so the comparison fails with something
    // readable instead of reading an error that is not there.
    std::string errorOf(const core::Result<mcpserver::Value>& r) { return r ? "(no error)" : r.error().text(); }

    json analyze(json extra = json::object()) {
        json body = {{"connection_id", 7}, {"repository_id", 101}, {"repository", "ada/shop"}, {"branch", "main"}, {"path", nullptr}};
        // update() replaces whole top-level fields: {"branch": null} sends a null, it does not
        // remove the field.
        body.update(extra);
        auto r = call("POST", "/launches/analyze", body);
        EXPECT_TRUE(r) << r.error().text();
        return r ? *r : json();
    }

    // The launch body as the deploy view sends it, for the plan of the repository's main branch.
    json launchBody(json extra = json::object()) {
        // Asks for the analysis first, since the launch needs the commit at the head of the branch
        // and a plan that says how the app runs. One domain appears twice, which the full launch
        // test expects to count once.
        json a = analyze();
        json body = {{"connection_id", 7},
                     {"repository_id", 101},
                     {"branch", a["branch"]},
                     {"commit", a["commit"]},
                     {"project", "shop"},
                     {"environment", "production"},
                     {"server_id", 1},
                     {"auto_deploy", true},
                     {"plan", a["plan"]},
                     {"services", {{{"type", "postgresql"}, {"binding", "db"}, {"use", "pg-main"}}}},
                     {"domains", {"shop.example.com", "www.shop.example.com", "shop.example.com"}},
                     {"secrets", {{"STRIPE_SECRET_KEY", "sk_test_1"}}}};
        body.update(extra);
        return body;
    }

    std::string launch(const json& body) {
        auto r = call("POST", "/launches", body);
        EXPECT_TRUE(r) << r.error().text();
        return r ? (*r)["operation_id"].get<std::string>() : "";
    }

    // The operation after one more look, as "status steps": a letter per step, in order.
    std::string look(const std::string& op) {
        // This GET also drives the operation: under the plain scenario each look finishes the
        // running step and starts the next one.
        auto r = call("GET", "/operations/" + op);
        if (!r) return "error: " + r.error().text();
        std::string letters;
        for (auto& s : (*r)["steps"]) {
            std::string st = s["status"];
            // The position of a letter is the index of its step. A status outside the known ones
            // becomes ?, which no expected text holds, so it fails the comparison.
            letters += st == "pending"     ? '.'
                       : st == "running"   ? 'R'
                       : st == "completed" ? 'C'
                       : st == "failed"    ? 'F'
                       : st == "skipped"   ? '-'
                                           : '?';
        }
        return (*r)["status"].get<std::string>() + " " + letters;
    }

    // Looks until the operation ends; the looks' answers in order.
    std::vector<std::string> follow(const std::string& op) {
        std::vector<std::string> seen;
        // Twenty looks bound the loop if an operation hangs; the plain launch ends at the seventh.
        // An answer beginning with "error:" stops it as well.
        for (int i = 0; i < 20; i++) {
            seen.push_back(look(op));
            if (!seen.back().starts_with("running") && !seen.back().starts_with("queued")) break;
        }
        return seen;
    }

    std::vector<std::string> messages(const std::string& op, const std::string& type) {
        auto r = call("GET", "/operations/" + op + "/events?per_page=500");
        std::vector<std::string> out;
        if (!r) return {"error: " + r.error().text()};
        for (auto& e : *r)
            if (e["type"] == type) out.push_back(e["message"]);
        return out;
    }

    // The newest build's status and the status of its deployment, after one look at each.
    std::string buildLook(const std::string& project = "shop", const std::string& env = "production") {
        // Listing the builds moves the build on, and reading its deployment moves that on, so one
        // call can advance both.
        auto builds = call("GET", "/projects/" + project + "/environments/" + env + "/builds");
        if (!builds) return "error: " + builds.error().text();
        if (builds->empty()) return "no build";
        json b = builds->front();
        std::string out = b["status"];
        // Under the plain script the id is null until the build has completed, and the result is
        // then the build's status alone, such as queued.
        if (!b["deployment_id"].is_null()) {
            auto d = call("GET", "/deployments/" + idOf(b["deployment_id"]));
            out += d ? " / " + (*d)["status"].get<std::string>() : " / error: " + d.error().text();
        }
        return out;
    }

    std::unique_ptr<panelsim::Server> sim;
};

TEST_F(LaunchesTest, ListsAccountsAndSearchesTheirRepositories) {
    start();
    auto conns = call("GET", "/git/connections");
    ASSERT_TRUE(conns) << conns.error().text();
    ASSERT_EQ(conns->size(), 2u);
    EXPECT_EQ((*conns)[0]["kind"], "app");
    EXPECT_EQ((*conns)[1]["provider"], "gitlab");

    auto all = call("GET", "/git/connections/7/repositories");
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->size(), 2u);
    json shop = (*all)[0];
    EXPECT_EQ(shop["repository"], "ada/shop");
    EXPECT_EQ(shop["private"], true);
    EXPECT_EQ(shop["ssh_url"], "git@git.test:ada/shop.git");
    for (const char* internal : {"files", "commit", "branches", "connection_id"}) EXPECT_FALSE(shop.contains(internal)) << internal;

    struct Case {
        std::string connection, search;
        std::vector<std::string> want;
    };
    // The filter looks for the text anywhere in the full name and ignores case: a finds both
    // repositories of connection 7. There blog finds none, because ada/blog belongs to gl-2, and
    // an empty search lists everything the connection has.
    const std::vector<Case> cases = {
        {"7", "SHOP", {"ada/shop"}},
        {"7", "odd name & m", {"team/Odd Name & More"}},  // spaces and "&" reach the filter intact
        {"7", "a", {"ada/shop", "team/Odd Name & More"}},
        {"7", "blog", {}},
        {"gl-2", "", {"ada/blog"}},
    };
    for (auto& c : cases) {
        // The search goes in as a query value, so the client encodes its spaces and & itself;
        // glued into the path they would break the address.
        auto r = call("GET", "/git/connections/" + c.connection + "/repositories", nullptr, {{"search", {c.search}}});
        ASSERT_TRUE(r) << c.search << ": " << r.error().text();
        std::vector<std::string> got;
        for (auto& repo : *r) got.push_back(repo["repository"]);
        EXPECT_EQ(got, c.want) << c.connection << " " << c.search;
    }
    EXPECT_EQ(errorOf(call("GET", "/git/connections/9/repositories")), "NOT_FOUND: git connection 9 not found (HTTP 404)");
}

TEST_F(LaunchesTest, AnalysesARepositoryWithTheProjectsDetection) {
    start();
    json a = analyze();
    EXPECT_EQ(a["branch"], "main");
    EXPECT_EQ(a["commit"], headMain);
    json plan = a["plan"];
    EXPECT_EQ(plan["stack"], "node");
    // With a null path and the app at the root, the plan writes the folder as a dot.
    EXPECT_EQ(plan["path"], ".");
    EXPECT_EQ(plan["config"]["web"]["port"], 3000);
    EXPECT_TRUE(plan["files"].contains("Dockerfile"));
    std::map<std::string, std::string> sources;
    for (auto& s : plan["secrets"]) sources[s["name"]] = s["source"];
    EXPECT_EQ(sources["SESSION_SECRET"], "generate");
    EXPECT_EQ(sources["STRIPE_SECRET_KEY"], "ask");
    ASSERT_EQ(plan["services"].size(), 1u);
    EXPECT_EQ(plan["services"][0]["type"], "postgresql");

    // Another branch holds other files; a missing branch field means the default branch.
    EXPECT_EQ(analyze({{"branch", "next"}})["plan"]["stack"], "static");
    EXPECT_EQ(analyze({{"branch", "next"}})["commit"], headNext);
    EXPECT_EQ(analyze({{"branch", nullptr}})["branch"], "main");
    // The name sent along is still ada/shop, yet the empty file set of 102 decides the outcome, so
    // it is the id that picks the repository.
    EXPECT_EQ(analyze({{"repository_id", 102}, {"branch", nullptr}})["plan"]["stack"], "unknown");

    struct Case {
        json body;
        std::string want;
    };
    // Each row changes fields of a good request. Repository 101 exists but is refused under gl-2,
    // as the lookup goes through the connection; the message takes the name from the request, so
    // 999 reads as ada/gone. A folder that is not there is a failed analysis, 422, while a missing
    // connection, repository or branch gives 404.
    const std::vector<Case> cases = {
        {{{"connection_id", 9}}, "NOT_FOUND: git connection 9 not found (HTTP 404)"},
        {{{"repository_id", 999}, {"repository", "ada/gone"}}, "NOT_FOUND: repository ada/gone not found (HTTP 404)"},
        {{{"connection_id", "gl-2"}}, "NOT_FOUND: repository ada/shop not found (HTTP 404)"},
        {{{"branch", "nope"}}, "NOT_FOUND: branch nope not found in ada/shop (HTTP 404)"},
        {{{"path", "api"}}, "ANALYSIS_FAILED: ada/shop has no folder \"api\": path not found (HTTP 422)"},
        {{{"path", 3}}, "VALIDATION_ERROR: path must be a text or null (HTTP 422)"},
    };
    for (auto& c : cases) {
        json body = {{"connection_id", 7}, {"repository_id", 101}, {"repository", "ada/shop"}, {"branch", "main"}, {"path", nullptr}};
        body.update(c.body);
        EXPECT_EQ(errorOf(call("POST", "/launches/analyze", body)), c.want) << c.body.dump();
    }
}

TEST_F(LaunchesTest, AnalysesTheAppOfAMonorepoThatTheUserChose) {
    json sc = scenario();
    // Nothing lies at the root now, just two apps in folders of their own, so the analysis has to
    // choose.
    sc["repositories"][0]["files"] = {{"api/composer.json", R"({"require": {"laravel/framework": "^11.0"}})"},
                                      {"api/artisan", "#!/usr/bin/env php\n"},
                                      {"web/package.json", R"({"dependencies": {"next": "14.2.0"}, "scripts": {"build": "next build"}})"}};
    start(sc);
    // With no path given, the plan is for api, and web is offered as the other candidate; naming
    // web below overrides that choice.
    json whole = analyze()["plan"];
    EXPECT_EQ(whole["path"], "api");
    ASSERT_EQ(whole["candidates"].size(), 1u);
    EXPECT_EQ(whole["candidates"][0]["path"], "web");
    json web = analyze({{"path", "web"}})["plan"];
    EXPECT_EQ(web["stack"], "nextjs");
    EXPECT_EQ(web["path"], "web");
}

TEST_F(LaunchesTest, ALaunchGoesThroughItsStepsToADeployment) {
    json sc = scenario();
    // Takes the name redis-shop beforehand, so the new shared service of the launch has to become
    // redis-shop-2.
    sc["services"].push_back({{"id", 22}, {"name", "redis-shop"}, {"type", "redis"}, {"server_id", 1}, {"status", "running"}});
    start(sc);
    json body = launchBody();
    // The field use holds either the name of a service to share, as pg-main does in the base body,
    // or new to create one.
    body["services"].push_back({{"type", "redis"}, {"binding", "cache"}, {"use", "new"}});
    std::string op = launch(body);
    ASSERT_FALSE(op.empty());

    // Six steps take seven looks: the first starts step one, each later look completes a step and
    // starts the next, and the seventh completes the last and the operation with it.
    const std::vector<std::string> want = {
        "running R.....", "running CR....", "running CCR...", "running CCCR..", "running CCCCR.", "running CCCCCR", "completed CCCCCC",
    };
    EXPECT_EQ(follow(op), want);
    EXPECT_EQ(look(op), "completed CCCCCC") << "an ended operation stays as it is";

    // What the steps made, as the panel's own routes show it.
    auto projects = call("GET", "/projects/shop");
    ASSERT_TRUE(projects) << projects.error().text();
    EXPECT_EQ((*projects)["repository_url"], "https://git.test/ada/shop.git");
    json env = (*projects)["environments"][0];
    EXPECT_EQ(env["name"], "production");
    EXPECT_EQ(env["server_id"], 1);
    EXPECT_EQ(env["auto_deploy"], true);
    EXPECT_EQ(env["config"]["image"]["repository"], "registry.test/shop/app");
    // The app's port 3000 from the plan is published on port 8000 of the server's loopback
    // address; the domain route checked further down points at the same 8000.
    EXPECT_NE(env["config"]["compose"].get<std::string>().find("127.0.0.1:8000:3000"), std::string::npos) << env["config"]["compose"];

    auto bindings = call("GET", "/projects/shop/environments/production/bindings");
    ASSERT_TRUE(bindings) << bindings.error().text();
    ASSERT_EQ(bindings->size(), 2u);
    EXPECT_EQ((*bindings)[0]["service"], "pg-main");
    EXPECT_EQ((*bindings)[1]["service"], "redis-shop-2") << "a new shared service gets a name of its own";
    auto services = call("GET", "/services/pg-main");
    ASSERT_TRUE(services);
    EXPECT_EQ((*services)["binding_count"], 3);

    auto secrets = call("GET", "/projects/shop/environments/production/secrets");
    ASSERT_TRUE(secrets) << secrets.error().text();
    std::map<std::string, std::string> stored;
    for (auto& s : *secrets) stored[s["name"]] = s["source"];
    // Two of the three names in .env.example are stored. DATABASE_URL is missing because it comes
    // from the binding, as a log line checked below states.
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"SESSION_SECRET", "generated"}, {"STRIPE_SECRET_KEY", "user"}}));

    auto domains = call("GET", "/domains");
    ASSERT_TRUE(domains);
    ASSERT_EQ(domains->size(), 2u) << "the same address twice is one domain";
    EXPECT_EQ((*domains)[1]["name"], "www.shop.example.com");
    EXPECT_EQ((*domains)[0]["routes"][0]["upstreams"][0], "127.0.0.1:8000");

    auto repos = call("GET", "/git/connections/7/repositories", nullptr, {{"search", {"ada/shop"}}});
    ASSERT_TRUE(repos);
    EXPECT_EQ((*repos)[0]["project"], "shop") << "the repository now shows what it is deployed as";

    auto log = messages(op, "log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Launching ada/shop at 3f2a9c1 (main) to shop/production on fra-1");
    for (const char* line :
         {"Created project shop", "postgresql: shared pg-main (binding db)", "redis: new shared redis-shop-2 on fra-1 (binding cache)",
          "Generated SESSION_SECRET", "From the service bindings: DATABASE_URL", "Stored STRIPE_SECRET_KEY",
          "www.shop.example.com → 127.0.0.1:8000 (pending)"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    for (auto& line : log) EXPECT_EQ(line.find("sk_test_1"), std::string::npos) << "a secret's value never shows: " << line;
    auto changes = messages(op, "status_changed");
    EXPECT_EQ(changes.front(), "operation: queued → running");
    EXPECT_EQ(changes.back(), "operation: running → completed");
    auto page = call("GET", "/operations/" + op + "/events?per_page=2&page=2");
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->size(), 2u);
    // Event ids count from 1 in order, so the second page of two begins at 3.
    EXPECT_EQ((*page)[0]["id"], 3);

    // The build the launch started moves on with each look at the list, then its deployment.
    std::vector<std::string> builds;
    // The third look completes the build and in the same call reads its new deployment, already
    // running; the fourth completes that, and the fifth shows that it stays so.
    for (int i = 0; i < 5; i++) builds.push_back(buildLook());
    EXPECT_EQ(builds,
              (std::vector<std::string>{"queued", "running", "completed / running", "completed / completed", "completed / completed"}));
}

TEST_F(LaunchesTest, ASecondLaunchReusesWhatTheFirstMade) {
    start();
    ASSERT_EQ(follow(launch(launchBody())).back(), "completed CCCCCC");
    // Four looks bring the first build and its deployment to their end; the check after them is a
    // fifth, which changes nothing more.
    for (int i = 0; i < 4; i++) buildLook();
    ASSERT_EQ(buildLook(), "completed / completed");

    std::string again = launch(launchBody({{"domains", json::array()}}));
    ASSERT_EQ(follow(again).back(), "completed CCCCCC");
    auto log = messages(again, "log");
    for (const char* line : {"Project shop exists; launching it again", "postgresql: binding db is kept"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    // The commit is built already: its image is deployed again under a build of its own.
    auto builds = call("GET", "/projects/shop/environments/production/builds");
    ASSERT_TRUE(builds);
    ASSERT_EQ(builds->size(), 2u);
    // Same image, different deployment: nothing is built twice, and yet the second launch can be
    // followed on its own.
    EXPECT_EQ((*builds)[0]["image"], (*builds)[1]["image"]);
    EXPECT_NE((*builds)[0]["deployment_id"], (*builds)[1]["deployment_id"]);
    // The second build is completed from the start, with no queued or running before it. Its
    // deployment gets its first look here, since listing the builds above did not read it.
    EXPECT_EQ(buildLook(), "completed / running");
    EXPECT_EQ(buildLook(), "completed / completed");
}

TEST_F(LaunchesTest, AFailingStepFailsTheLaunch) {
    struct Case {
        std::string name;
        std::function<void(json&)> tweak;
        // The final letter row: the steps before the failure stay completed, and those after it
        // are skipped.
        std::string steps, message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"scripted",
         [](json& sc) { sc["operation_failure"] = {{"step", "secrets"}, {"message", "the secret store is sealed"}}; },
         "CCCF--", "the secret store is sealed"},
        {"no builder", [](json& sc) { sc["agents"][0]["roles"] = {"worker"}; }, "CCCCCF", "no server has the builder role"},
        {"domain routed elsewhere",
         [](json& sc) {
             // The name is already routed to port 9000 of the same address. The launch does not
             // take it over unasked and stops at the fifth step, so the last one is skipped.
             sc["domains"] = {{{"id", 51}, {"name", "shop.example.com"}, {"edge_server_id", 1},
                               {"routes", {{{"id", 1}, {"status", "applied"}, {"upstream_type", "workload"}, {"upstreams", {"127.0.0.1:9000"}}}}}}};
         },
         "CCCCF-", "shop.example.com already routes to [\"127.0.0.1:9000\"]; send replace to take it over"},
    };
    // clang-format on
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        json sc = scenario();
        c.tweak(sc);
        start(sc);
        std::string op = launch(launchBody());
        EXPECT_EQ(follow(op).back(), "failed " + c.steps);
        auto r = call("GET", "/operations/" + op);
        ASSERT_TRUE(r);
        // One letter per step makes this the index of the failed one: in CCCF-- it is 3.
        size_t failed = c.steps.find('F');
        EXPECT_EQ((*r)["steps"][failed]["error"]["message"], c.message);
        EXPECT_EQ((*r)["error"]["message"], c.message);
        auto errors = messages(op, "error");
        EXPECT_EQ(errors, std::vector<std::string>{(*r)["steps"][failed]["name"].get<std::string>() + " failed: " + c.message});
        // The build begins in the last step, so none of these failures leaves one behind.
        EXPECT_EQ(buildLook(), "no build");
    }
}

TEST_F(LaunchesTest, ScriptedFailureLeavesTheStepUndone) {
    json sc = scenario();
    sc["operation_failure"] = {{"step", "secrets"}, {"message", "the secret store is sealed"}};
    start(sc);
    ASSERT_EQ(follow(launch(launchBody())).back(), "failed CCCF--");
    auto secrets = call("GET", "/projects/shop/environments/production/secrets");
    ASSERT_TRUE(secrets) << secrets.error().text();
    // The failure comes before the step's work, not after it: neither the generated nor the given
    // secret is stored.
    EXPECT_EQ(*secrets, json::array());
}

TEST_F(LaunchesTest, ADeploymentCanWaitForApproval) {
    json sc = scenario();
    sc["build_script"] = {"completed"};
    // awaiting_approval is a stop in this script: looks do not lead past it, an approval does.
    sc["deployment_script"] = {"running", "awaiting_approval", "completed"};
    // Each look now makes up to three of the seven moves a launch needs: the first ends at move 3
    // (CCR...), the second at move 6 (CCCCCR), and the third has one move left to the end.
    sc["operation_steps_per_look"] = 3;
    start(sc);
    std::string op = launch(launchBody());
    EXPECT_EQ(follow(op), (std::vector<std::string>{"running CCR...", "running CCCCCR", "completed CCCCCC"}));
    std::vector<std::string> seen;
    for (int i = 0; i < 5; i++) seen.push_back(buildLook());
    EXPECT_EQ(seen, (std::vector<std::string>{"completed / running", "completed / awaiting_approval", "completed / awaiting_approval",
                                              "completed / awaiting_approval", "completed / awaiting_approval"}));
    auto builds = call("GET", "/projects/shop/environments/production/builds");
    ASSERT_TRUE(builds);
    ASSERT_TRUE(call("POST", "/deployments/" + idOf((*builds)[0]["deployment_id"]) + "/approve"));
    EXPECT_EQ(buildLook(), "completed / completed");
}

TEST_F(LaunchesTest, RefusesBadLaunches) {
    json sc = scenario();
    sc["projects"].push_back({{"id", 32}, {"name", "taken"}, {"repository_url", "https://git.test/someone/else.git"}});
    start(sc);
    json good = launchBody();
    // A row holds the fields to change in a good body and the full error text. 404 stands for a
    // repository or branch that is not there, 422 for fields that are wrong in themselves or name
    // an unknown server or service, and 409 for a clash with the present state, such as an offline
    // server. The commit row uses the head of next, which exists but is not the head of main.
    struct Case {
        json change;
        std::string want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{{"repository_id", 5}}, "NOT_FOUND: repository 5 not found (HTTP 404)"},
        {{{"branch", "gone"}}, "NOT_FOUND: branch gone not found in ada/shop (HTTP 404)"},
        {{{"commit", headNext}}, "VALIDATION_ERROR: commit " + headNext + " is not the head of branch main; analyze again (HTTP 422)"},
        {{{"project", "-shop"}}, "VALIDATION_ERROR: project must hold only small letters, digits and dashes, and begin with a letter or digit (HTTP 422)"},
        {{{"project", "Shop"}}, "VALIDATION_ERROR: project must hold only small letters, digits and dashes, and begin with a letter or digit (HTTP 422)"},
        {{{"environment", "prod env"}}, "VALIDATION_ERROR: environment must hold only small letters, digits and dashes, and begin with a letter or digit (HTTP 422)"},
        {{{"server_id", 9}}, "VALIDATION_ERROR: server 9 not found (HTTP 422)"},
        {{{"server_id", 2}}, "SERVER_OFFLINE: server old-1 is not online (HTTP 409)"},
        {{{"plan", {{"stack", "unknown"}}}}, "VALIDATION_ERROR: the plan does not say how the app runs; add a Dockerfile to the repository (HTTP 422)"},
        {{{"auto_deploy", "yes"}}, "VALIDATION_ERROR: auto_deploy must be true or false (HTTP 422)"},
        {{{"services", {{{"type", "mongodb"}, {"binding", "db"}, {"use", "new"}}}}}, "VALIDATION_ERROR: unknown service type mongodb (HTTP 422)"},
        {{{"services", {{{"type", "postgresql"}, {"binding", "db"}, {"use", "pg-gone"}}}}}, "VALIDATION_ERROR: service pg-gone not found (HTTP 422)"},
        {{{"services", {{{"type", "redis"}, {"binding", "cache"}, {"use", "pg-main"}}}}}, "VALIDATION_ERROR: service pg-main is not a redis service (HTTP 422)"},
        {{{"services", {{{"type", "redis"}, {"use", "new"}}}}}, "VALIDATION_ERROR: a service needs the name of its binding (HTTP 422)"},
        {{{"domains", {"Shop.example.com"}}}, "VALIDATION_ERROR: Shop.example.com is not a domain name in small letters (HTTP 422)"},
        {{{"secrets", {{"STRIPE_SECRET_KEY", 5}}}}, "VALIDATION_ERROR: the value of STRIPE_SECRET_KEY must be a text (HTTP 422)"},
        {{{"secrets", {{"stripe key", "x"}}}}, "VALIDATION_ERROR: secret name stripe key must be capital letters, digits and _ (HTTP 422)"},
        {{{"project", "taken"}}, "CONFLICT: project taken already exists and deploys another repository (HTTP 409)"},
    };
    // clang-format on
    for (auto& c : cases) {
        // A new copy for each row, so one change cannot spill into the next.
        json body = good;
        body.update(c.change);
        EXPECT_EQ(errorOf(call("POST", "/launches", body)), c.want) << c.change.dump();
    }
    EXPECT_TRUE(sim->state().value("operations", json::array()).empty()) << "a refused launch starts nothing";

    std::string first = launch(good);
    // No look has been taken at the first launch, so it has not ended, and a second one for the
    // same project and environment is refused.
    EXPECT_EQ(errorOf(call("POST", "/launches", good)), "LAUNCH_RUNNING: a launch of shop/production is already running (HTTP 409)");
    EXPECT_EQ(errorOf(call("GET", "/operations/nope")), "NOT_FOUND: operation nope not found (HTTP 404)");
    EXPECT_EQ(errorOf(call("GET", "/operations/" + first + "/events?per_page=0")),
              "VALIDATION_ERROR: per_page must be a whole number from 1 to 500 (HTTP 422)");
}

// The demo's repositories make real plans, and each one it can launch reaches a deployment.
TEST(DemoScenario, LaunchesItsRepositoriesToADeployment) {
    auto demo = panelsim::Server::load(KEELPOST_FIXTURES "/../../tools/panelsim/scenarios/demo.json");
    ASSERT_TRUE(demo) << demo.error().text();
    panelsim::Server& sim = **demo;
    ASSERT_TRUE(sim.start());
    mcpserver::API api{sim.apiURL(), "demo-token", nullptr, "test/1"};
    auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
        return api.Do(core::Context().withTimeout(std::chrono::seconds(10)), method, path, {}, body);
    };
    auto conns = call("GET", "/git/connections");
    ASSERT_TRUE(conns) << conns.error().text();
    ASSERT_GE(conns->size(), 2u);
    std::set<std::string> stacks;
    int launched = 0;
    for (auto& conn : *conns) {
        std::string cid = idOf(conn["id"]);
        auto repos = call("GET", "/git/connections/" + cid + "/repositories");
        ASSERT_TRUE(repos) << repos.error().text();
        for (auto& repo : *repos) {
            SCOPED_TRACE(repo["repository"].get<std::string>());
            auto a = call("POST", "/launches/analyze",
                          {{"connection_id", conn["id"]},
                           {"repository_id", repo["id"]},
                           {"repository", repo["repository"]},
                           {"branch", repo["default_branch"]},
                           {"path", nullptr}});
            ASSERT_TRUE(a) << a.error().text();
            json plan = (*a)["plan"];
            // The launch route refuses a plan with an unknown stack, so such a repository would
            // fail further down with a less direct message.
            ASSERT_NE(plan["stack"], "unknown");
            stacks.insert(plan["stack"]);

            // The deploy view's own choices: a slug of the name, the first online worker, shared
            // services where there are, secrets left to be set later.
            std::string full = repo["repository"].get<std::string>(), name;
            // Keeps small letters, digits and dashes of the part after the last slash and turns
            // each run of other characters into one dash: Odd Name & More becomes odd-name-more.
            // Characters dropped before the first kept one leave no dash, as a project name may
            // not begin with one.
            for (char ch : full.substr(full.rfind('/') + 1)) {
                // tolower is undefined for most negative values, which a plain char can have in
                // UTF-8 text, hence the cast.
                char low = char(std::tolower((unsigned char)ch));
                bool keep = (low >= 'a' && low <= 'z') || (low >= '0' && low <= '9') || low == '-';
                if (keep) name += low;
                else if (!name.empty() && name.back() != '-') name += '-';
            }
            // A repository that is already deployed is launched under its present project,
            // whatever the slug says.
            if (!repo["project"].is_null()) name = repo["project"];
            json services = json::array();
            for (auto& s : plan["services"]) services.push_back({{"type", s["type"]}, {"binding", s["binding"]}, {"use", "new"}});
            json body = {{"connection_id", conn["id"]},
                         {"repository_id", repo["id"]},
                         {"branch", (*a)["branch"]},
                         {"commit", (*a)["commit"]},
                         {"project", name},
                         {"environment", "production"},
                         {"server_id", 1},
                         {"auto_deploy", true},
                         {"plan", plan},
                         {"services", services},
                         {"domains", json::array()},
                         {"secrets", json::object()}};
            auto op = call("POST", "/launches", body);
            ASSERT_TRUE(op) << op.error().text();
            std::string id = (*op)["operation_id"];
            std::string status;
            // Both end states stop the loop, so a failed launch is reported at once by the check
            // below instead of after twenty looks.
            for (int i = 0; i < 20 && status != "completed" && status != "failed"; i++) {
                auto o = call("GET", "/operations/" + id);
                ASSERT_TRUE(o) << o.error().text();
                status = (*o)["status"];
            }
            ASSERT_EQ(status, "completed");
            std::string deployment;
            // Each pass reads the build list, which moves the build on, and once there is a
            // deployment id reads that too. Without an id the pass ends early and the next one
            // looks again.
            for (int i = 0; i < 20 && deployment != "completed"; i++) {
                auto builds = call("GET", "/projects/" + name + "/environments/production/builds");
                ASSERT_TRUE(builds && !builds->empty());
                json b = builds->front();
                ASSERT_NE(b["status"], "failed");
                if (b["deployment_id"].is_null()) continue;
                auto d = call("GET", "/deployments/" + idOf(b["deployment_id"]));
                ASSERT_TRUE(d) << d.error().text();
                deployment = (*d)["status"];
            }
            EXPECT_EQ(deployment, "completed");
            launched++;
        }
    }
    // Guards against a demo whose lists are empty or short, where the loops above would pass with
    // little or nothing checked.
    EXPECT_GE(launched, 5);
    EXPECT_GE(stacks.size(), 3u) << "the demo shows more than one kind of plan";
}

}  // namespace
