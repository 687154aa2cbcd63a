/*
 * Pins the exact JSON text of a plan and the English sentence made from it. The JSON tests convert
 * a plan to ordered_json, which keeps insertion order, and compare the whole dump, so key order,
 * omitted fields and map order are checked together. The sentence tests pass filled plans to
 * detect::summary, and detect::join is tested separately on plain lists. Each test builds its own
 * plans, so they can run in any order.
 */
#include "detect/plan.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::ordered_json;

TEST(PlanJSON, FreshPlanHasEmptyListsAndMapsAndNoCandidates) {
    detect::Plan plan;
    EXPECT_EQ(ordered_json(plan).dump(), R"({"path":".","stack":"unknown","confidence":"none","summary":"","services":[],"processes":[],)"
                                         R"("secrets":[],"env":{},"commands":{},"files":{},"config":{},"warnings":[]})");
}

TEST(PlanJSON, FieldOrderOmissionsAndByteOrderedMaps) {
    detect::Plan plan;
    plan.Path = "api";
    plan.Stack = "go";
    plan.Framework = "Go";
    plan.Confidence = "medium";
    plan.Summary = "Go app in api/.";
    plan.Services = {{"postgresql", "db", "DATABASE_URL"}};
    plan.Processes = {{"worker", "", "queue"}};
    plan.Secrets = {{"A", "ask", "", false, ""}, {"B", "generate", "random_hex32", true, "why"}};
    // Keys sort by byte value, whatever the insertion order: "B" is 0x42, "b" is 0x62 and the
    // accented letter starts with 0xC3.
    plan.Env = {{"b", "2"}, {"B", "1"}, {"\xC3\xA9", "3"}};
    plan.Commands = {{"z", {"run z", "", ""}}, {"a", {"run a", "does a", "worker"}}};
    plan.Files = {{"api/Dockerfile", "FROM x\n"}};
    // A value may be an object or plain text, and the inner keys are sorted too, so port precedes
    // service in the dump.
    plan.Config = {{"web", {{"service", "app"}, {"port", 8080}}}, {"compose", "services:\n"}};
    plan.Warnings = {"w"};
    plan.Candidates = {{"web", "vite", ""}};
    // The manifest and portless are set so that the comparison fails if either one leaks into the
    // JSON.
    plan.Manifest = detect::Manifest{};
    plan.portless = "never shown";

    std::string want = R"({"path":"api","stack":"go","framework":"Go","confidence":"medium","summary":"Go app in api/.",)"
                       R"("services":[{"type":"postgresql","binding":"db","reason":"DATABASE_URL"}],)"
                       R"("processes":[{"name":"worker","reason":"queue"}],)"
                       R"("secrets":[{"name":"A","source":"ask","required":false},)"
                       R"({"name":"B","source":"generate","kind":"random_hex32","required":true,"reason":"why"}],)"
                       R"("env":{"B":"1","b":"2","é":"3"},)"
                       R"("commands":{"a":{"command":"run a","description":"does a","service":"worker"},"z":{"command":"run z"}},)"
                       R"("files":{"api/Dockerfile":"FROM x\n"},)"
                       R"("config":{"compose":"services:\n","web":{"port":8080,"service":"app"}},)"
                       R"("warnings":["w"],"candidates":[{"path":"web","stack":"vite"}]})";
    EXPECT_EQ(ordered_json(plan).dump(), want);
}

TEST(PlanSummary, Sentences) {
    struct Case {
        detect::Plan plan;
        std::string want;
    };
    detect::Plan laravel;
    laravel.Framework = "Laravel 11";
    laravel.Services = {{"postgresql", "db", ""}, {"redis", "cache", ""}};
    // The "custom" process adds nothing to the expected sentence; only worker and scheduler have
    // wording there.
    laravel.Processes = {{"worker", "", ""}, {"custom", "", ""}, {"scheduler", "", ""}};
    detect::Plan next;
    next.Framework = "Next.js 14";
    next.Path = "web";
    detect::Plan go;
    go.Framework = "Go";
    go.Services = {{"postgresql", "db", ""}};
    detect::Plan bare;
    bare.Stack = "dockerfile";
    // With no framework set, the stack name opens the sentence. A service type without a display
    // name, here couchdb, appears as written.
    bare.Services = {{"minio", "", ""}, {"couchdb", "", ""}, {"mysql", "", ""}};
    for (auto& c : std::vector<Case>{
             {laravel, "Laravel 11 app. Needs PostgreSQL and Redis. Also runs a queue worker and the scheduler."},
             {next, "Next.js 14 app in web/."},
             {go, "Go app. Needs PostgreSQL."},
             {bare, "dockerfile app. Needs S3 storage, couchdb and MySQL."},
         }) {
        EXPECT_EQ(detect::summary(c.plan), c.want);
    }
}

TEST(PlanSummary, Join) {
    EXPECT_EQ(detect::join({}), "");
    EXPECT_EQ(detect::join({"a"}), "a");
    EXPECT_EQ(detect::join({"a", "b"}), "a and b");
    EXPECT_EQ(detect::join({"a", "b", "c"}), "a, b and c");
}

}  // namespace
