// The manifest file "keelpost.yml": any text. What reads as a manifest is written out again and
// reads back as the same record, and Analyze over a tree holding it never fails except with an
// error of its own.

#include "detect/manifest.hpp"
#include "detect/analyze.hpp"
#include "detect/tree.hpp"
#include "manifest_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::bytes(data, size);
    auto m = detect::readManifest(text);
    if (m) fuzz::roundTrip(*m);

    // The same text as a project's manifest; its errors name the file.
    detect::MapTree tree{{"keelpost.yml", std::string(text)}};
    auto plan = detect::Analyze(tree, "", 8081);
    if (!plan) {
        fuzz::check(plan.error().text().starts_with("keelpost.yml"), "an error that does not name the manifest", plan.error().text());
        return 0;
    }
    fuzz::check(plan->Manifest.has_value(), "a plan not taken from the manifest");
    return 0;
}
