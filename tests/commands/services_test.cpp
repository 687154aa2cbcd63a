// Step 6 against the panel double: which instances are offered, what each answer creates in
// the panel, and how a new shared instance is waited for.
#include <gtest/gtest.h>

#include <thread>

#include "commands/steps_support.hpp"
#include "core/context.hpp"
#include "step_panel.hpp"

namespace {

using namespace testing_support;
using commands::Value;

// Runs the services step against a panel seeded with instances, bindings or a script of statuses,
// then compares the questions, the output and the requests in order. service() builds one seeded
// instance and leaves out binding_count when none is given, so that a record without the field is
// covered too. The longest path creates a shared instance: pick a free name, create it, poll until
// it runs, then bind it. A failed start or a cancelled wait must end that path before the binding.
// The name picking is also tested alone at the end.
json service(int id, const std::string& name, const std::string& type, int server, json count = nullptr) {
    json s = {{"id", id}, {"name", name}, {"type", type}, {"server_id", server}, {"status", "running"}};
    if (!count.is_null()) s["binding_count"] = count;
    return s;
}

class ServicesTest : public StepTest {};

TEST_F(ServicesTest, NoServicesNeededMakesNoCall) {
    start(stepScenario());
    ASSERT_TRUE(ps().services());
    EXPECT_EQ(output(), "  none needed\n");
    // With an empty plan even the two listings are left out.
    EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(ServicesTest, ExistingBindingIsReusedAndUnknownTypesAreLeftToSecrets) {
    json sc = stepScenario();
    // The binding points at another type's instance; its name is what counts.
    sc["bindings"] = {{{"id", 1}, {"project", "shop"}, {"environment", "production"}, {"name", "db"}, {"service", "cache-main"}}};
    start(sc);
    ps().plan.Services = {{"postgresql", "db", "stores orders"}, {"elasticsearch", "search", "full-text search"}};

    ASSERT_TRUE(ps().services());
    // A type the step cannot provide gets a line of advice and the step still succeeds.
    EXPECT_EQ(output(), "  postgresql: already connected (binding db)\n"
                        "  elasticsearch: Keelpost cannot provide it yet; set its connection settings as secrets\n");
    EXPECT_TRUE(ui().asked.empty());
    // One fetch of each listing serves both services, and nothing is created.
    EXPECT_EQ(sent(),
              (std::vector<Sent>{{"GET", "/projects/shop/environments/production/bindings", nullptr}, {"GET", "/services", nullptr}}));
}

TEST_F(ServicesTest, OffersSharedInstancesOnTheChosenServerOnly) {
    json sc = stepScenario();
    // The run is aimed at server 1. pg-far has the right type but sits on server 2, and mysql-main
    // has a type the plan does not need, so neither may be offered.
    sc["services"] = {service(21, "pg-main", "postgresql", 1, 2), service(22, "pg-far", "postgresql", 2, 5),
                      service(23, "cache-main", "redis", 1), service(24, "mysql-main", "mysql", 2, 1)};
    start(sc);
    ps().plan.Services = {{"postgresql", "db", "stores orders"}, {"redis", "cache", "sessions"}};

    // The prompter has no script, so each question takes its default, which here is the first
    // shared instance.
    ASSERT_TRUE(ps().services());

    ASSERT_EQ(ui().asked.size(), 2u);
    EXPECT_EQ(ui().asked[0].question, "The app needs postgresql (stores orders). Where should its data live?");
    // The order matters to the other tests, which answer by index: shared instances first, then
    // the dedicated one, then a new shared one.
    EXPECT_EQ(ui().asked[0].options,
              (std::vector<std::string>{
                  "shared pg-main: its own database and user inside it, separate from other apps and environments (2 connected)",
                  "a dedicated postgresql only for shop/production (its own container; good for test copies you want fully apart)",
                  "a new shared postgresql instance on fra-1"}));
    EXPECT_EQ(ui().asked[0].def, "0");
    // Redis keeps apps apart by user and key prefix; an instance without a count has none.
    EXPECT_EQ(ui().asked[1].options.front(),
              "shared cache-main: its own user and key prefix inside it, separate from other apps and environments (0 connected)");

    EXPECT_EQ(output(), "  postgresql: connected to pg-main (binding db)\n"
                        "  redis: connected to cache-main (binding cache)\n");
    // Joining a shared instance takes one request that names it.
    EXPECT_EQ(
        sent("POST"),
        (std::vector<Sent>{{"POST", "/projects/shop/environments/production/bindings", {{"name", "db"}, {"service", "pg-main"}}},
                           {"POST", "/projects/shop/environments/production/bindings", {{"name", "cache"}, {"service", "cache-main"}}}}));
}

TEST_F(ServicesTest, DedicatedInstanceIsTheDefaultWithoutSharedOnes) {
    json sc = stepScenario();
    // The only mysql instance is on server 2, so no shared option is listed and index 0, the
    // default, becomes the dedicated one.
    sc["services"] = {service(24, "mysql-far", "mysql", 2, 1)};
    start(sc);
    ps().plan.Services = {{"mysql", "db", "stores posts"}};

    ASSERT_TRUE(ps().services());
    ASSERT_EQ(ui().asked.size(), 1u);
    EXPECT_EQ(ui().asked[0].options,
              (std::vector<std::string>{
                  "a dedicated mysql only for shop/production (its own container; good for test copies you want fully apart)",
                  "a new shared mysql instance on fra-1"}));
    EXPECT_EQ(output(), "  mysql: dedicated instance for shop/production (binding db)\n");
    // A dedicated instance is asked for by type within the binding request, so there is no
    // separate POST to /services and no wait.
    EXPECT_EQ(sent("POST"), (std::vector<Sent>{{"POST",
                                                "/projects/shop/environments/production/bindings",
                                                {{"isolation", "dedicated"}, {"name", "db"}, {"type", "mysql"}}}}));
}

TEST_F(ServicesTest, NewSharedInstanceTakesAFreeNameAndIsWaitedFor) {
    json sc = stepScenario();
    // pg-main-2 on the other server still takes its name.
    sc["services"] = {service(21, "pg-main", "postgresql", 1, 2), service(22, "pg-main-2", "postgresql", 2)};
    // Each status read takes the next entry, so "starting" followed by "running" accounts for the
    // two GETs of the instance expected below.
    sc["service_status_script"] = {"starting", "running"};
    start(sc);
    ps().plan.Services = {{"postgresql", "db", "stores orders"}};
    ui() = ScriptedPrompter({int64_t(2)});  // shared pg-main, dedicated, new shared

    ASSERT_TRUE(ps().services());
    EXPECT_EQ(output(), "  creating postgresql pg-main-3 on fra-1 …\n"
                        "  postgresql: connected to pg-main-3 (binding db)\n");
    // The binding comes after the read that returned "running". The name is the first free one:
    // pg-main and pg-main-2 are taken, which leaves pg-main-3. The server filter applies to what
    // is offered, not to which names count as used.
    EXPECT_EQ(sent(), (std::vector<Sent>{
                          {"GET", "/projects/shop/environments/production/bindings", nullptr},
                          {"GET", "/services", nullptr},
                          {"POST", "/services", {{"name", "pg-main-3"}, {"server_id", 1}, {"type", "postgresql"}}},
                          {"GET", "/services/pg-main-3", nullptr},
                          {"GET", "/services/pg-main-3", nullptr},
                          {"POST", "/projects/shop/environments/production/bindings", {{"name", "db"}, {"service", "pg-main-3"}}},
                      }));
    // Index 2 is the new instance, added behind the two seeded ones.
    EXPECT_EQ(panel->state()["services"][2]["binding_count"], 1);
}

TEST_F(ServicesTest, ServiceThatFailsToStartEndsTheStepUnbound) {
    json sc = stepScenario();
    sc["service_status_script"] = {"failed"};
    start(sc);
    ps().plan.Services = {{"redis", "cache", "sessions"}};
    ui() = ScriptedPrompter({int64_t(1)});  // dedicated, new shared

    auto r = ps().services();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "service redis-main failed to start; see Operations in the panel");
    // The error carries no exit code of its own, so commands::exitCode would give the general 1.
    EXPECT_EQ(r.error().detail<commands::ExitError>(), nullptr);
    EXPECT_EQ(output(), "  creating redis redis-main on fra-1 …\n");
    EXPECT_EQ(sent("POST").size(), 1u);  // the instance, no binding
}

TEST_F(ServicesTest, QuittingEndsTheWaitForAServiceThatNeverGetsReady) {
    json sc = stepScenario();
    sc["service_status_script"] = {"starting"};
    start(sc);
    ps().plan.Services = {{"postgresql", "db", "stores orders"}};
    ui() = ScriptedPrompter({int64_t(1)});

    // The thread cancels a copy of the context, which works because copies share one cancellation
    // state. Taking the copy here keeps the thread from touching ps() while the step is using it.
    core::Context quit = ps().ctx;
    std::thread quitter([quit] {
        // The pause lets the step create the instance and get into its wait. Cancelling sooner
        // could stop it before the POST that is counted below.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quit.cancel();
    });
    auto r = ps().services();
    // The join has to come before the first ASSERT: a failing ASSERT returns at once, and
    // destroying a thread that is still joinable terminates the program.
    quitter.join();
    ASSERT_FALSE(r);
    // Quitting must be recognisable as a cancellation, not look like a service that failed.
    EXPECT_TRUE(r.error().is(core::ErrCanceled)) << r.error().text();
    EXPECT_EQ(sent("POST").size(), 1u);
}

TEST_F(ServicesTest, UnreachablePanelEndsTheStep) {
    start(stepScenario());
    ps().plan.Services = {{"postgresql", "db", "stores orders"}};
    // The panel is stopped only now because start() itself needs it to list the servers.
    panel->stop();
    EXPECT_FALSE(ps().services());
    EXPECT_EQ(output(), "");
}

TEST(FreeServiceName, SkipsTakenNames) {
    std::vector<Value> none;
    std::vector<Value> taken = {{{"name", "pg-main"}}, {{"name", "pg-main-2"}}, {{"name", "pg-main-4"}}, {{"id", 3}}};
    EXPECT_EQ(commands::freeServiceName("pg-main", none), "pg-main");
    // The first gap is used: 2 is taken and 3 is free, even though 4 is taken as well. The record
    // without a name is passed over.
    EXPECT_EQ(commands::freeServiceName("pg-main", taken), "pg-main-3");
    EXPECT_EQ(commands::freeServiceName("redis-main", taken), "redis-main");
}

}  // namespace
