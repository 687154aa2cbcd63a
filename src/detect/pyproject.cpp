#include <string>
#include <string_view>
#include <vector>

#include "detect/project.hpp"

namespace detect {
namespace {

// Just enough TOML to find the dependency lists: table headers, keys, strings of the four
// kinds, arrays and inline tables (nested to a fixed depth), comments. Anything else is skipped
// to the end of its line. The text is read once from left to right.
class tomlScan {
public:
    explicit tomlScan(std::string_view text) : s_(text) {}

    std::vector<std::string> dependencies() {
        std::vector<std::string> out;
        std::string table;
        while (i_ < s_.size()) {
            skipInline();
            if (i_ >= s_.size()) break;
            char c = s_[i_];
            if (c == '\n' || c == '#') {
                skipLine();
            } else if (c == '[') {
                table = header();
            } else {
                std::string key = keyName();
                skipInline();
                if (key.empty() || i_ >= s_.size() || s_[i_] != '=') {
                    skipLine();
                    continue;
                }
                ++i_;
                skipInline();
                collect(table, key, out);
                skipLine();
            }
        }
        return out;
    }

private:
    static constexpr int maxDepth = 16;

    std::string_view s_;
    size_t i_ = 0;

    void skipInline() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    void skipLine() {
        size_t nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
    }
    // White space, line feeds and comments between the items of an array or inline table.
    void skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '#') {
                size_t nl = s_.find('\n', i_);
                i_ = nl == std::string_view::npos ? s_.size() : nl;
            } else {
                break;
            }
        }
    }

    // "[a.b]" or "[[a.b]]" at the start of a line, with blanks and quotes around the parts dropped.
    std::string header() {
        while (i_ < s_.size() && s_[i_] == '[') ++i_;
        std::string name;
        while (i_ < s_.size() && s_[i_] != ']' && s_[i_] != '\n') {
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                name += string();
                continue;
            }
            if (c != ' ' && c != '\t') name += c;
            ++i_;
        }
        skipLine();
        return name;
    }

    // A bare, quoted or dotted key, dots kept.
    std::string keyName() {
        std::string key;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                key += string();
            } else if (c == '=' || c == '\n' || c == '#') {
                break;
            } else {
                if (c != ' ' && c != '\t') key += c;
                ++i_;
            }
        }
        return key;
    }

    // A string of any of the four kinds starting at i_; escapes are kept as written, which no
    // package name needs.
    std::string string() {
        char q = s_[i_];
        bool triple = s_.substr(i_, 3) == std::string(3, q);
        i_ += triple ? 3 : 1;
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (triple ? s_.substr(i_, 3) == std::string(3, q) : c == q) {
                i_ += triple ? 3 : 1;
                return out;
            }
            if (!triple && c == '\n') return out;  // unterminated: the line ends it
            if (q == '"' && c == '\\' && i_ + 1 < s_.size()) {
                out += c;
                ++i_;
                c = s_[i_];
            }
            out += c;
            ++i_;
        }
        return out;
    }

    // Skips one value; the strings directly inside an array go to `strings` when given, and an
    // inline table's "extras" array to `extras`.
    void value(int depth, std::vector<std::string>* strings, std::vector<std::string>* extras = nullptr) {
        if (i_ >= s_.size()) return;
        char c = s_[i_];
        if (depth > maxDepth) {
            ++i_;  // nested past any sensible depth: read on as if it were not there
            return;
        }
        if (c == '"' || c == '\'') {
            std::string text = string();
            if (strings) strings->push_back(std::move(text));
        } else if (c == '[' || c == '{') {
            char close = c == '[' ? ']' : '}';
            ++i_;
            while (i_ < s_.size()) {
                skipSpace();
                if (i_ >= s_.size()) return;
                if (s_[i_] == close) {
                    ++i_;
                    return;
                }
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                size_t before = i_;
                if (close == '}') {
                    std::string key = keyName();
                    if (i_ < s_.size() && s_[i_] == '=') ++i_;
                    skipSpace();
                    value(depth + 1, key == "extras" ? extras : nullptr);
                } else {
                    bool scalar = s_[i_] != '[' && s_[i_] != '{';
                    value(depth + 1, c == '[' && scalar ? strings : nullptr);
                }
                if (i_ == before) ++i_;
            }
        } else {
            // Numbers, booleans, dates: up to the end of the item.
            while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != '}' && s_[i_] != '#') ++i_;
        }
    }

    void collect(const std::string& table, const std::string& key, std::vector<std::string>& out) {
        // What `pip install .` installs: the project's own dependencies, in the standard table
        // or in Poetry's; development groups and optional extras are not installed.
        bool list = key == "dependencies" && (table.empty() || table == "project");
        bool poetry = table == "tool.poetry.dependencies" && key != "python";
        if (list) {
            if (i_ < s_.size() && s_[i_] == '[') value(0, &out);
            else value(0, nullptr);
            return;
        }
        if (poetry) {
            std::vector<std::string> extras;
            value(0, nullptr, &extras);
            std::string entry = key;
            if (!extras.empty()) {
                entry += "[";
                for (size_t k = 0; k < extras.size(); ++k) entry += (k ? "," : "") + extras[k];
                entry += "]";
            }
            out.push_back(std::move(entry));
            return;
        }
        value(0, nullptr);
    }
};

}  // namespace

std::vector<std::string> pyprojectDependencies(std::string_view text) { return tomlScan(withoutBOM(text)).dependencies(); }

}  // namespace detect
