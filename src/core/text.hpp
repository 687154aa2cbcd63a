#pragma once
// Small text helpers shared by every namespace.

#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace core {

// White space as the user sees it: ASCII blanks, tabs, line ends, form and vertical feeds.
std::string_view trim(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);

// Splits at every occurrence of `sep`; an empty text gives one empty element.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool contains(std::string_view s, std::string_view part);

// A text in double quotation marks with backslash escapes, as Go's %q writes it:
// printable characters stay, controls become \n, \t, \x1b and so on, bytes that are not
// UTF-8 become \xNN.
std::string quote(std::string_view s);

// Full Unicode lower-casing of UTF-8 text; invalid bytes are kept as they are.
std::string lower(std::string_view s);

}  // namespace core
