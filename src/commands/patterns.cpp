// The wizard's tables and patterns, built once.

#include "commands/setup.hpp"

namespace commands {

const std::vector<std::pair<std::string, std::string>>& serviceShortNames() {
    // clang-format off
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"postgresql", "pg"}, {"mysql", "mysql"}, {"mariadb", "mariadb"},        {"mongodb", "mongo"},
        {"redis", "redis"},   {"rabbitmq", "mq"}, {"meilisearch", "search"},
    };
    // clang-format on
    return table;
}

std::string serviceShortName(const std::string& type) {
    // A linear scan over a handful of entries; the match is exact and case-sensitive, so
    // "PostgreSQL" gives the empty text.
    for (auto& [t, shortName] : serviceShortNames())
        if (t == type) return shortName;
    return "";
}

const std::vector<std::string>& skipFolders() {
    static const std::vector<std::string> names = {".git", "node_modules", ".venv", "venv", "__pycache__", ".idea", ".next", ".nuxt"};
    return names;
}

const char* const publishedPortPattern = R"(127\.0\.0\.1:(\d{2,5}):(\d{1,5}))";
// Anchored at both ends and lower case only; it needs a dot, so "app.example.com" fits and
// "localhost" does not.
const char* const domainNamePattern = R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$)";
const char* const slugPattern = "[^a-z0-9-]+";

}  // namespace commands
