#pragma once
// JSON in the forms the panel and the credentials file use: numbers are doubles once read,
// and written text matches what the panel's own tools write (sorted map keys, integral
// numbers without a fraction, <, > and & escaped).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

// Compact text; `json` objects come out in key byte order, `ordered_json` in stored order.
// NaN and infinities cannot be written and give an error.
Result<std::string> encodeJSON(const nlohmann::json& v);
Result<std::string> encodeJSON(const nlohmann::ordered_json& v);
// The same with line breaks and `indent` blanks per level.
Result<std::string> encodeJSONIndent(const nlohmann::ordered_json& v, int indent);

// Parses text into a plain value whose numbers are all doubles; nothing when it is not JSON or
// nests deeper than 10000 arrays and objects.
std::optional<nlohmann::json> decodeJSON(std::string_view text);

// A number in its usual short text form: 42, 1.5, 1e+06, 1e-05.
std::string formatNumber(double v);

// A scalar as text: a string as it is, a number by formatNumber, true/false; empty otherwise.
std::string scalarText(const nlohmann::json& v);

}  // namespace core
