// Step 7 against the panel double: each source of a secret, and that a typed value reaches the
// panel but never the output.
#include <gtest/gtest.h>

#include "step_panel.hpp"

namespace {

using namespace testing_support;

// Runs the secrets step on a hand-made plan and compares the lines written, the questions asked,
// the requests sent and what the panel then holds. StepTest's start() has to come first, because
// it creates both the panel and the run state that ps() and ui() refer to. The second test covers
// a listing and a generation that the panel refuses, both of which end the step.
class SecretsTest : public StepTest {};

TEST_F(SecretsTest, EachSourceTakesItsWay) {
    json sc = stepScenario();
    sc["secrets"] = {{{"project", "shop"}, {"environment", "production"}, {"name", "SESSION_SECRET"}, {"value", "old"}},
                     {{"project", "shop"}, {"environment", "staging"}, {"name", "APP_KEY"}, {"value", "other env"}}};
    start(sc);
    // DB_PASSWORD and ODD leave no line, no question and no request; the "generate" and "ask"
    // entries are the ones acted on.
    ps().plan.Secrets = {
        {"APP_KEY", "generate", "laravel_app_key", true, ""},
        {"DB_PASSWORD", "binding", "", true, ""},  // the database binding provides it, set or not
        {"MAIL_PASSWORD", "ask", "", false, ""},
        {"STRIPE_KEY", "ask", "", false, ""},
        {"SESSION_SECRET", "generate", "random_hex32", true, ""},
        {"TOKEN", "generate", "", true, ""},
        {"ODD", "elsewhere", "", false, ""},
    };
    const std::string typed = "hunter2-correct-horse";
    // One answer for each "ask" entry, in plan order. The empty string stands for pressing Enter,
    // which skips STRIPE_KEY.
    ui() = ScriptedPrompter({typed, std::string()});

    ASSERT_TRUE(ps().secrets());

    EXPECT_EQ(output(), "  APP_KEY: generated (nobody sees the value)\n"
                        "  MAIL_PASSWORD: saved\n"
                        "  STRIPE_KEY: skipped; set it later in the panel\n"
                        "  SESSION_SECRET: already set\n"
                        "  TOKEN: generated (nobody sees the value)\n");
    EXPECT_EQ(output().find(typed), std::string::npos);

    ASSERT_EQ(ui().asked.size(), 2u);
    EXPECT_EQ(ui().asked[0].kind, "secret");
    EXPECT_EQ(ui().asked[0].question, "MAIL_PASSWORD (Enter to skip)");
    EXPECT_EQ(ui().asked[1].question, "STRIPE_KEY (Enter to skip)");

    const std::string env = "/projects/shop/environments/production/secrets";
    // The names already set are listed once, up front. SESSION_SECRET is found there and is not
    // overwritten, while APP_KEY exists only in staging and so is still generated. The skipped
    // STRIPE_KEY sends nothing.
    EXPECT_EQ(sent(), (std::vector<Sent>{
                          {"GET", env, nullptr},
                          {"POST", env + "/APP_KEY/generate", {{"kind", "laravel_app_key"}}},
                          {"PUT", env + "/MAIL_PASSWORD", {{"value", typed}}},
                          {"POST", env + "/TOKEN/generate", {{"kind", ""}}},
                      }));
    bool stored = false;
    const json state = panel->state();
    for (auto& s : state["secrets"]) stored = stored || (s["name"] == "MAIL_PASSWORD" && s["value"] == typed);
    EXPECT_TRUE(stored);
    // The panel keeps values but lists names only.
    auto listed = ps().list(env);
    ASSERT_TRUE(listed);
    // The seeded SESSION_SECRET plus APP_KEY, MAIL_PASSWORD and TOKEN; staging's APP_KEY is not
    // counted.
    ASSERT_EQ(listed->size(), 4u);
    for (auto& s : *listed) EXPECT_FALSE(s.contains("value")) << s.dump();
}

TEST_F(SecretsTest, FailuresEndTheStep) {
    start(stepScenario());
    ps().plan.Secrets = {{"APP_KEY", "generate", "laravel_app_key", true, ""}};

    ps().env = "missing";
    auto listing = ps().secrets();
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().text(), "NOT_FOUND: environment shop/missing not found (HTTP 404)");

    // A kind the panel cannot make: its refusal ends the step without a line.
    ps().env = "production";
    // LATER has a kind the panel accepts, so a step that carried on after the refusal would send a
    // second POST.
    ps().plan.Secrets = {{"API_TOKEN", "generate", "rsa_4096", true, ""}, {"LATER", "generate", "random_hex32", true, ""}};
    auto refused = ps().secrets();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "VALIDATION_ERROR: cannot generate a secret of kind rsa_4096 (HTTP 422)");
    EXPECT_EQ(output(), "");
    // The count covers both runs in this test, so it also shows that the failed listing was
    // followed by no write.
    EXPECT_EQ(sent("POST").size(), 1u);
}

}  // namespace
