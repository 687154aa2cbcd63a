// Step 10 against the panel double: a build followed to its deployment, a commit built before,
// approvals, failures, and the demo scenario taken through steps 6 to 10. Build polls are 3
// seconds apart, so the double finishes most builds at the first look.
#include <gtest/gtest.h>

#include <thread>

#include "core/context.hpp"
#include "step_panel.hpp"
#include "tempdir.hpp"

namespace {

using namespace testing_support;

// Requests carry all forty digits; the step's progress and error texts show the first twelve,
// 0123456789ab.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";
// Lower case matters here: CommitBuiltBeforeDeploysItsImage writes the same digest in upper case
// and expects that nothing is deployed.
const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string envPath = "/projects/shop/environments/production";
// The ending printed while ps().domains is empty. The port must match the 8123 that startRun sets.
const std::string localEnd =
    "\n  deployed.\n\n  It runs on fra-1 at 127.0.0.1:8123. Add a domain in the panel to open it from the internet.\n";

// A scenario in which `image` was built from the commit before.
json builtBefore(const std::string& image) {
    json sc = stepScenario();
    // The seeded build has the commit that startRun gives the step, so the step's POST to /builds
    // is refused with a 409 ALREADY_BUILT that names `image`. Its deployment_id 3 is never
    // followed: the step creates a new deployment and polls that one.
    sc["builds"] = {{{"id", 7},
                     {"project", "shop"},
                     {"environment", "production"},
                     {"commit", commit},
                     {"status", "completed"},
                     {"image", image},
                     {"deployment_id", 3}}};
    return sc;
}

class DeployTest : public StepTest {
protected:
    // Loops call this once per case and then compare the whole output and request list, so they
    // count on both being empty after it. Anything else a case needs on ps() is set after this
    // call.
    void startRun(json scenario) {
        start(std::move(scenario));
        ps().commit = commit;
        ps().port = 8123;
    }
    // The line ends in a newline, so the progress dots of later polls start on a line of their
    // own.
    std::string building() const { return "  building 0123456789ab … (follow the log in the panel: Projects → shop)\n"; }
};

TEST_F(DeployTest, NoDeployMakesNoCallAndNamesTheFullCommit) {
    startRun(stepScenario());
    ps().opts.noDeploy = true;
    ASSERT_TRUE(ps().deploy());
    // The command is meant to be run later, so it holds the full commit and not the twelve digits
    // shown elsewhere.
    EXPECT_EQ(output(), "  skipped (--no-deploy). Later: keelpost build create shop production --commit " + commit + " --deploy\n");
    EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(DeployTest, BuildIsFollowedToItsDeployment) {
    json sc = stepScenario();
    sc["deployment_delay_polls"] = 1;  // the deployment id shows one look after the build completed
    startRun(sc);

    ASSERT_TRUE(ps().deploy());
    // The double makes up the image name when it finishes the build, so the expected text reads it
    // from the panel's state.
    std::string image = panel->state()["builds"][0]["image"];
    // Completed at the first look: no progress dot.
    EXPECT_EQ(output(), building() + "  built " + image + "\n" + localEnd);
    // Two looks at the build: the first finds it completed without a deployment id, the second
    // finds the id. Only then does the step move on to /deployments/1.
    EXPECT_EQ(sent(), (std::vector<Sent>{{"POST", envPath + "/builds", {{"commit", commit}, {"deploy", true}}},
                                         {"GET", "/builds/1", nullptr},
                                         {"GET", "/builds/1", nullptr},
                                         {"GET", "/deployments/1", nullptr}}));
}

TEST_F(DeployTest, CommitBuiltBeforeDeploysItsImage) {
    struct Case {
        std::string image;
        bool deploys;  // an upper-case digest is no image reference
    };
    // The two images differ only in the case of the digest, so the result hangs on that check
    // alone.
    for (const Case& c :
         {Case{"registry.example.com/shop/app@sha256:" + digest, true},
          Case{"registry.example.com/shop/app@sha256:9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", false}}) {
        SCOPED_TRACE(c.image);
        startRun(builtBefore(c.image));
        ps().domains = {"shop.example.com", "www.shop.example.com"};
        auto r = ps().deploy();
        // With an unusable image the step passes on the panel's 409 as it came. It carries no
        // ExitError, unlike the failures the step words itself, and the refused build request
        // stays the only call.
        if (!c.deploys) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "ALREADY_BUILT: commit 0123456789ab is already built (" + c.image + ") (HTTP 409)");
            EXPECT_EQ(r.error().detail<commands::ExitError>(), nullptr);
            EXPECT_EQ(sent().size(), 1u);
            EXPECT_EQ(output(), "");
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        // Two domains are set, but the ending names just the first, and it replaces the local
        // address in localEnd.
        EXPECT_EQ(output(), "  this commit is already built; deploying " + c.image +
                                "\n\n  deployed.\n\n  Your app: https://shop.example.com\n"
                                "  (TLS certificates are issued once DNS points to the server; this can take a few minutes.)\n");
        // The deployment is requested by image, so no build is polled. The id 1 is that of the
        // deployment just created.
        EXPECT_EQ(sent(), (std::vector<Sent>{{"POST", envPath + "/builds", {{"commit", commit}, {"deploy", true}}},
                                             {"POST", envPath + "/deployments", {{"image", c.image}}},
                                             {"GET", "/deployments/1", nullptr}}));
    }
}

TEST_F(DeployTest, NoBuilderEndsTheRun) {
    json sc = stepScenario();
    // This replaces the whole role list, which leaves the agent without the builder role.
    sc["agents"][0]["roles"] = {"worker"};
    startRun(sc);
    auto r = ps().deploy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no server can build images yet: in the panel open a server → Change roles over SSH → tick builder");
    EXPECT_EQ(commands::exitCode(r.error()), 1);
    EXPECT_NE(r.error().detail<commands::ExitError>(), nullptr);
    // The step fails before it prints the building line, so the user sees the error alone.
    EXPECT_EQ(output(), "");
}

TEST_F(DeployTest, ApprovalIsAskedOnce) {
    const std::string image = "registry.example.com/shop/app@sha256:" + digest;
    const std::string deploying = "  this commit is already built; deploying " + image + "\n";
    for (bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "approved" : "declined");
        json sc = builtBefore(image);
        // The panel may still say so once after the approval; that asks nothing more.
        sc["deployment_script"] = {"awaiting_approval", "awaiting_approval", "completed"};
        // The scenario is built anew for each answer, because an approval changes the deployment
        // kept in the double.
        startRun(sc);
        ui() = ScriptedPrompter({approve});

        ASSERT_TRUE(ps().deploy());
        // Exactly one question, although the script reports awaiting_approval twice in the
        // approved pass.
        ASSERT_EQ(ui().asked.size(), 1u);
        EXPECT_EQ(ui().asked[0].kind, "confirm");
        EXPECT_EQ(ui().asked[0].question, "Production deployments need an approval. Approve and deploy now?");
        EXPECT_EQ(ui().asked[0].def, "true");
        auto posts = sent("POST");
        if (approve) {
            EXPECT_EQ(output(), deploying + localEnd);
            ASSERT_EQ(posts.size(), 3u);
            EXPECT_EQ(posts[2], (Sent{"POST", "/deployments/1/approve", nullptr}));
            // One look for each entry of the script: the first leads to the question and the
            // approval, the second is waited out, the third finds the deployment completed.
            EXPECT_EQ(sent("GET").size(), 3u);
        } else {
            // Declining is no error: deploy() succeeds, sends no further POST after the build and
            // deployment requests, and leaves the deployment waiting for someone in the panel.
            EXPECT_EQ(output(), deploying + "  waiting for an approval in the panel (Projects).\n");
            EXPECT_EQ(posts.size(), 2u);
            EXPECT_EQ(panel->state()["deployments"][0]["status"], "awaiting_approval");
        }
    }
}

TEST_F(DeployTest, FailedBuildEndsTheRun) {
    json sc = stepScenario();
    // The first look finds the build running and the second finds it failed, which gives the
    // single dot in the expected output.
    sc["build_script"] = {"running", "failed"};
    sc["build_error"] = {{"message", "  step 3/7: npm ci exited with 1\n"}};
    startRun(sc);
    auto r = ps().deploy();
    ASSERT_FALSE(r);
    // The spaces before the panel's message and the newline after it are trimmed, so the error
    // stays on one line.
    EXPECT_EQ(r.error().text(), "build failed: step 3/7: npm ci exited with 1");
    EXPECT_EQ(commands::exitCode(r.error()), 1);
    EXPECT_EQ(output(), building() + ".");
    // Reading a missing key gives null, so this also proves that no deployment list was ever
    // begun.
    EXPECT_TRUE(panel->state()["deployments"].is_null());
}

TEST_F(DeployTest, FailedDeploymentEndsTheRun) {
    json sc = builtBefore("registry.example.com/shop/app@sha256:" + digest);
    // A rollback counts as a failure, and the panel's status word goes into the error text
    // unchanged.
    sc["deployment_script"] = {"running", "rolled_back"};
    sc["deployment_error"] = {{"message", "health check failed on /"}};
    startRun(sc);
    auto r = ps().deploy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "deployment rolled_back: health check failed on /. See Projects → shop in the panel, or the logs (Servers → fra-1 → Logs)");
    EXPECT_EQ(commands::exitCode(r.error()), 1);
    EXPECT_TRUE(output().ends_with("\n."));
}

TEST_F(DeployTest, BuildWithoutDeploymentShowsThePanelsReason) {
    json sc = stepScenario();
    // The build completes but never gets a deployment id, so the step gives up after its extra
    // looks and shows build_error as the reason.
    sc["build_starts_deployment"] = false;
    sc["build_error"] = {{"message", "environment production is stopped"}};
    startRun(sc);
    auto r = ps().deploy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "built, but the deployment did not start: environment production is stopped");
    // The completed build's look and 20 more for its deployment.
    EXPECT_EQ(sent("GET").size(), 21u);
}

TEST_F(DeployTest, QuittingEndsTheBuildPoll) {
    json sc = stepScenario();
    sc["build_script"] = {"running"};
    startRun(sc);
    // The copy shares its cancellation with the step's own context, so cancelling it from the
    // other thread ends the wait inside deploy().
    core::Context quit = ps().ctx;
    std::thread quitter([quit] {
        // 300 milliseconds fall inside the 3 second wait after the first look. A running look
        // leaves a dot only once that wait is over, so the output below has none.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quit.cancel();
    });
    auto r = ps().deploy();
    // Join before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    quitter.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(core::ErrCanceled)) << r.error().text();
    EXPECT_EQ(output(), building());
}

// The demo scenario takes a project through the steps that follow the project's creation.
TEST(DemoScenario, TakesAProjectAllTheWay) {
    auto demo = panelsim::Server::load(KEELPOST_FIXTURES "/../../tools/panelsim/scenarios/demo.json");
    ASSERT_TRUE(demo) << demo.error().text();
    // `demo` keeps owning the double, so it has to outlive this reference and the harness.
    panelsim::Server& panel = **demo;
    ASSERT_TRUE(panel.start());
    TempDir site;
    site.write("index.html", "<h1>shop</h1>\n");
    SetupHarness h(panel, "demo-token", site.path());
    auto& ps = h.ps;
    // The run starts after the project's creation, so the values that earlier steps would have
    // left are filled in by hand.
    ps.project = "shop";
    ps.env = "production";
    ps.repo = "https://git.example.com/ada/shop.git";
    ps.commit = commit;
    auto servers = ps.list("/servers");
    ASSERT_TRUE(servers && !servers->empty());
    ps.server = servers->front();
    ps.plan.Services = {{"postgresql", "db", "stores orders"}, {"redis", "cache", "sessions"}};
    ps.plan.Secrets = {{"APP_KEY", "generate", "laravel_app_key", true, ""}};
    h.ui = ScriptedPrompter({int64_t(0), int64_t(1)});  // the shared pg-main; a new shared redis

    // The steps run in the order of the wizard on one shared `ps`, where each may use what the one
    // before left. The loop stops at the first failure and prints the output so far.
    for (auto step : {&commands::projectSetup::services, &commands::projectSetup::secrets, &commands::projectSetup::config,
                      &commands::projectSetup::deploy}) {
        auto r = (ps.*step)();
        ASSERT_TRUE(r) << r.error().text() << "\n" << h.out.text();
    }
    std::string out = h.out.text();
    EXPECT_NE(out.find("  postgresql: connected to pg-main (binding db)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  redis: connected to redis-main-2 (binding cache)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("image registry.keelpost.test/shop/app\n"), std::string::npos) << out;
    // The test never sets a port, so the expected ending takes it from ps after the steps have
    // run.
    EXPECT_TRUE(out.ends_with("\n  deployed.\n\n  It runs on fra-1 at 127.0.0.1:" + std::to_string(ps.port) +
                              ". Add a domain in the panel to open it from the internet.\n"))
        << out;
}

}  // namespace
