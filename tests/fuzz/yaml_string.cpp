// yamlString: whatever it writes reads back, in the compose text, as the same text.

#include "core/text.hpp"
#include "detect/project.hpp"
#include "detect/yaml_doc.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view value = fuzz::bytes(data, size);
    std::string written = detect::yamlString(value);
    // Bytes that are not UTF-8 have no YAML form of their own; a value that needs no quotation
    // marks is written as it is and the compose text then fails to parse as a whole.
    if (!core::validUtf8(value)) return 0;

    // Where yamlString's values go: an environment entry of a service.
    std::string text = "services:\n  app:\n    environment:\n      K: " + written + "\n      L: x\n";
    auto doc = detect::parseYAML(text);
    fuzz::check(doc.has_value(), "the written value does not parse", text);
    auto services = doc->lookup(0, "services");
    auto app = services ? doc->lookup(*services, "app") : std::nullopt;
    auto env = app ? doc->lookup(*app, "environment") : std::nullopt;
    auto k = env ? doc->lookup(*env, "K") : std::nullopt;
    auto l = env ? doc->lookup(*env, "L") : std::nullopt;
    fuzz::check(k && l, "the written value changes the document around it", text);
    const detect::yamlNode& n = doc->nodes[*k];
    fuzz::check(n.kind == detect::yamlNode::Kind::scalar, "the written value is not a scalar", text);
    fuzz::check(n.text == value, "the written value reads back different", core::quote(value) + " -> " + core::quote(n.text) + "\n" + text);
    return 0;
}
