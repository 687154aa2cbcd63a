// "package.json": any text, read by the lenient record reader and by detection. The reader
// accepts and fills exactly what the reader it replaced (built on nlohmann's parser) does, and
// finds the workspace patterns that a whole document finds; a record that reads is written as
// JSON that reads back the same; detection over a Node.js project holding the file gives a plan
// whose manifest and compose text hold up.

#include "../detect/json_oracle.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "detect/project.hpp"
#include "manifest_check.hpp"

namespace {

nlohmann::ordered_json asJSON(const detect::packageJSON& r) {
    return {{"name", r.Name},
            {"scripts", oracle::object(r.Scripts)},
            {"dependencies", oracle::object(r.Dependencies)},
            {"devDependencies", oracle::object(r.DevDependencies)},
            {"main", r.Main},
            {"workspaces", r.Workspaces}};
}

bool same(const detect::packageJSON& a, const detect::packageJSON& b) {
    return a.Name == b.Name && a.Scripts == b.Scripts && a.Dependencies == b.Dependencies && a.DevDependencies == b.DevDependencies &&
           a.Main == b.Main && a.Workspaces == b.Workspaces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::bytes(data, size);
    detect::packageJSON pkg, expected;
    bool ok = detect::decodeJSON(text, pkg);
    fuzz::check(ok == oracle::decodeJSON(text, expected),
                ok ? "the reader accepts what the old one refused" : "the reader refuses what the old one accepted");
    // The workspace list comes from any whole JSON text, whatever the record's types.
    expected.Workspaces = oracle::workspaces(text);
    if (!same(pkg, expected))
        fuzz::fail("the reader fills the record differently from the old one",
                   core::encodeJSON(asJSON(pkg)).value_or("?") + "\nnot\n" + core::encodeJSON(asJSON(expected)).value_or("?"));
    if (ok) {
        // Only JSON reads, stray bytes repaired as U+FFFD.
        std::string repaired = core::validUtf8(text) ? std::string(text) : core::toValidUtf8(text);
        fuzz::check(nlohmann::json::accept(repaired), "text that is not JSON was read");
        auto written = core::encodeJSON(asJSON(pkg));
        fuzz::check(written.has_value(), "the record cannot be written");
        detect::packageJSON back;
        fuzz::check(detect::decodeJSON(*written, back) && same(pkg, back), "the record reads back different", *written);
    }

    detect::MapTree tree{
        {"package.json", std::string(text)}, {"server.js", "const port = process.env.PORT || 3000;\n"}, {"package-lock.json", "{}"}};
    fuzz::checkAnalysis(tree);
    return 0;
}
