/*
 * Converts the configuration to JSON text and back, and loads or stores that text as one file.
 * Reading is lenient: text or members it cannot use leave the defaults in place, so loading has no
 * error to return. Writing builds the whole text from the record, so members that decodeConfig
 * does not know are gone after the next save.
 */
#include "desktop/config.hpp"

#include <strings.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json.hpp"

namespace desktop {
namespace {

// Keys match without regard to case, as other readers of this file are lenient that way.
bool keyIs(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

}  // namespace

std::string configPath() {
    std::string dir = core::userConfigDir();
    if (dir.empty()) dir = ".";
    return core::joinPath(core::joinPath(dir, "keelpost-desktop"), "config.json");
}

std::string encodeConfig(const config& cfg) {
    nlohmann::ordered_json j;
    // Null and an empty list stay distinct in the file, and decodeConfig restores the same
    // difference.
    j["folders"] = cfg.Folders ? nlohmann::ordered_json(*cfg.Folders) : nlohmann::ordered_json(nullptr);
    j["clone_dir"] = cfg.CloneDir;
    if (!cfg.CloneVia.empty()) {
        nlohmann::ordered_json via = nlohmann::ordered_json::object();
        for (auto& [host, transport] : cfg.CloneVia) via[host] = transport;  // std::map keeps byte order
        j["clone_via"] = via;
    }
    return core::encodeJSONIndent(j, 2).value_or("");  // only NaN could fail, and the record has none
}

config decodeConfig(const std::string& text) {
    config cfg;
    // With exceptions turned off, broken text gives a discarded value instead of throwing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return cfg;
    // Members of the wrong type are skipped one by one; the rest still counts.
    for (auto& [key, value] : j.items()) {
        // The parsed object is sorted by key bytes, so if both "Folders" and "folders" are
        // present, the lower-case one is read last and wins.
        if (keyIs(key, "folders")) {
            if (value.is_null()) {
                cfg.Folders.reset();
            } else if (value.is_array()) {
                std::vector<std::string> folders;
                for (auto& f : value)
                    if (f.is_string()) folders.push_back(f.get<std::string>());
                cfg.Folders = std::move(folders);
            }
        } else if (keyIs(key, "clone_dir")) {
            if (value.is_string()) cfg.CloneDir = value.get<std::string>();
        } else if (keyIs(key, "clone_via")) {
            if (value.is_object()) {
                for (auto& [host, transport] : value.items())
                    if (transport.is_string()) cfg.CloneVia[host] = transport.get<std::string>();
            } else if (value.is_null()) {
                cfg.CloneVia.clear();
            }
        }
    }
    return cfg;
}

config loadConfig() {
    config cfg;
    if (auto text = core::readFile(configPath())) cfg = decodeConfig(*text);
    if (cfg.CloneDir.empty()) {
        // Without a known home folder the clone folder stays empty, and App::allowed skips empty
        // roots.
        if (std::string home = core::homeDir(); !home.empty()) cfg.CloneDir = core::joinPath(home, "Keelpost");
    }
    return cfg;
}

core::Result<void> writeConfig(const config& cfg) { return core::writeFileAtomic(configPath(), encodeConfig(cfg), 0700, 0600); }

}  // namespace desktop
