// The configuration file "config.json": any text. What is read is written as JSON that reads
// back as the same record.

#include "desktop/config.hpp"
#include "core/json.hpp"
#include "fuzz.hpp"

namespace {

bool same(const desktop::config& a, const desktop::config& b) {
    return a.Folders == b.Folders && a.CloneDir == b.CloneDir && a.CloneVia == b.CloneVia;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    desktop::config cfg = desktop::decodeConfig(std::string(fuzz::bytes(data, size)));
    std::string text = desktop::encodeConfig(cfg);
    auto json = core::decodeJSON(text);
    fuzz::check(json.has_value() && json->is_object(), "the written file is not a JSON object", text);
    desktop::config back = desktop::decodeConfig(text);
    fuzz::check(same(cfg, back), "the written file reads back different", text);
    fuzz::check(desktop::encodeConfig(back) == text, "writing again gives another text", text);
    return 0;
}
