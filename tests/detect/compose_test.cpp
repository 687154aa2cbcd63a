/*
 * Checks the exact Compose text that a project produces from its port, settings, secrets and
 * processes. Projects are filled by hand over an empty in-memory tree, so no detection takes part.
 * The comparisons are on whole strings, which makes the order of keys, the indentation and the
 * quoting part of what is tested.
 */
#include <gtest/gtest.h>

#include "detect/project.hpp"

namespace {

using detect::MapTree;
using detect::project;

// The shape of a Laravel plan, built by hand: PostgreSQL, a worker, four settings and five
// bound secrets besides the generated key.
project laravelLike(const MapTree& tree) {
    // The tree is empty because every fact is set below. The order of the env and addSecret calls
    // matters: the expected environment lists settings first and secrets after them, both in call
    // order.
    project p(tree, ".");
    p.port = 8080;
    p.addService({"postgresql", "db", "DB_CONNECTION=pgsql"});
    p.plan.Processes.push_back({"worker", "php artisan queue:work --tries=3", "QUEUE_CONNECTION=database"});
    p.env("APP_ENV", "production");
    p.env("APP_DEBUG", "false");
    p.env("LOG_CHANNEL", "stderr");
    p.env("DB_CONNECTION", "pgsql");
    p.addSecret({.Name = "APP_KEY", .Source = "generate", .Kind = "laravel_app_key", .Required = true});
    for (auto* name : {"DB_HOST", "DB_PORT", "DB_DATABASE", "DB_USERNAME", "DB_PASSWORD"})
        p.addSecret({.Name = name, .Source = "binding", .Required = true});
    return p;
}

// The value false is quoted since plain YAML would read it as a boolean, while production can stay
// plain. Secrets appear as ${NAME} references, so no secret value is written to the file.
const char* laravelEnvironment = "    environment:\n"
                                 "      APP_ENV: production\n"
                                 "      APP_DEBUG: \"false\"\n"
                                 "      LOG_CHANNEL: stderr\n"
                                 "      DB_CONNECTION: pgsql\n"
                                 "      APP_KEY: ${APP_KEY}\n"
                                 "      DB_HOST: ${DB_HOST}\n"
                                 "      DB_PORT: ${DB_PORT}\n"
                                 "      DB_DATABASE: ${DB_DATABASE}\n"
                                 "      DB_USERNAME: ${DB_USERNAME}\n"
                                 "      DB_PASSWORD: ${DB_PASSWORD}\n";

TEST(Compose, LaravelExampleWithAndWithoutAHostPort) {
    MapTree tree;
    project p = laravelLike(tree);
    std::string app = "services:\n"
                      "  app:\n"
                      "    image: ${QEL_IMAGE}\n"
                      "    restart: unless-stopped\n";
    // The worker runs the same image with the same environment but has its own command and never a
    // ports line, as nothing connects to it from the host.
    std::string worker = std::string("  worker:\n"
                                     "    image: ${QEL_IMAGE}\n"
                                     "    restart: unless-stopped\n"
                                     "    command: \"php artisan queue:work --tries=3\"\n") +
                         laravelEnvironment;
    // Filled by compose as a second result: the same file without the ports line, even when a host
    // port was asked for.
    std::string portless;
    // The mapping reads host 8081 to container 8080, where 8080 is p.port.
    EXPECT_EQ(p.compose(8081, &portless), app + "    ports: [\"127.0.0.1:8081:8080\"]\n" + laravelEnvironment + worker);
    EXPECT_EQ(portless, app + laravelEnvironment + worker);
    // Port 0 means that nothing is published, and a negative port is treated the same way.
    EXPECT_EQ(p.compose(0), portless);
    EXPECT_EQ(p.compose(-5), p.compose(0));
}

TEST(Compose, BareAppAndOptionalSecrets) {
    MapTree tree;
    project p(tree, ".");
    p.port = 3000;
    EXPECT_EQ(p.compose(0), "services:\n  app:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n");

    p.addSecret({.Name = "OPTIONAL_KEY", .Source = "ask", .Required = false});
    // An optional secret that has to be asked for leaves the text unchanged; not even an empty
    // environment key appears.
    EXPECT_EQ(p.compose(0), "services:\n  app:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n");
    p.addSecret({.Name = "NEEDED_KEY", .Source = "ask", .Required = true});
    // The required secret brings in the environment block, and OPTIONAL_KEY still stays out of it.
    EXPECT_EQ(p.compose(0), "services:\n  app:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n"
                            "    environment:\n      NEEDED_KEY: ${NEEDED_KEY}\n");
}

TEST(Compose, AProcessNamedAppReplacesTheWebProcess) {
    MapTree tree;
    project p(tree, ".");
    p.port = 8000;
    // The entries hold name, command and reason. A process named app does not become a second
    // service: it gives its command to the app service, which keeps the published port. The
    // scheduler becomes a service of its own without ports.
    p.plan.Processes = {{"app", "gunicorn app:app", "web"}, {"scheduler", "run", "cron"}};
    EXPECT_EQ(p.compose(9000), "services:\n"
                               "  app:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n    command: \"gunicorn app:app\"\n"
                               "    ports: [\"127.0.0.1:9000:8000\"]\n"
                               "  scheduler:\n    image: ${QEL_IMAGE}\n    restart: unless-stopped\n    command: run\n");
}

}  // namespace
