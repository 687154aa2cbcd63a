#pragma once
// JSON text for the page. Results may carry bytes that are not UTF-8 (file contents, Git
// output); they become U+FFFD instead of throwing.

#include <nlohmann/json.hpp>

#include <string>

namespace shell {

// Compact JSON text, UTF-8.
std::string jsonText(const nlohmann::ordered_json& v);

// JSON text that is safe inside script source: pure ASCII, so U+2028 and U+2029 (line ends
// to a script parser) and every other non-ASCII character are escaped.
std::string scriptJSON(const nlohmann::ordered_json& v);

}  // namespace shell
