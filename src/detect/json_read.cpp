#include <array>
#include <charconv>
#include <cmath>
#include <forward_list>
#include <span>

#include "core/utf8.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Deeper nesting than this is refused rather than trusted.
constexpr int maxDepth = 10000;
// The most fields a record reads.
constexpr size_t maxFields = 5;

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Each known field is a text or a map of texts.
struct field {
    std::string_view name;
    std::string* text;
    textMap* map;
};

// Bytes a string's contents take as they are: not the quote, the backslash, a control
// character or the start of a UTF-8 sequence. Looked up, which scans text several times faster
// than four comparisons a byte.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// JSON's white space, looked up for the same reason: indentation is much of a manifest's text.
constexpr std::array<bool, 256> spaceBytes = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\n', '\r', '\t'}) t[c] = true;
    return t;
}();

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads JSON text (RFC 8259) in one pass and fills the record while it goes, without building
// a document: keys in text order, a later key overriding an earlier one and a repeated map
// adding to the first; what the record does not hold is checked and skipped. Bytes inside
// strings that are not UTF-8 read as U+FFFD.
class recordReader {
public:
    recordReader(std::string_view text, std::span<const field> fields, std::vector<std::string>* workspaces)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), fields_(fields), workspaces_(workspaces) {}

    bool mistyped = false;

    // The record's maps from the entries read.
    void fillMaps() {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].map) *fields_[i].map = textMap::fromEntries(pending_[i]);
    }

    // True when the whole text is one JSON value; `mistyped` tells the rest.
    bool read() {
        for (;;) {
            space();
            if (p_ == end_) return false;
            switch (*p_) {
            case '{':
                ++p_;
                if (!startObject()) return false;
                space();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    endContainer();
                    break;
                }
                if (!key()) return false;
                continue;
            case '[':
                ++p_;
                if (!startArray()) return false;
                space();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    endContainer();
                    break;
                }
                continue;
            case '"': {
                std::string_view s;
                if (!string(wantsText(), s)) return false;
                scalar(kind::text, s);
                break;
            }
            case 't':
                if (!literal("true")) return false;
                scalar(kind::other, {});
                break;
            case 'f':
                if (!literal("false")) return false;
                scalar(kind::other, {});
                break;
            case 'n':
                if (!literal("null")) return false;
                scalar(kind::null, {});
                break;
            default:
                if (!number()) return false;
                scalar(kind::other, {});
                break;
            }
            // After a value: close what ends here, then on to the next value.
            for (;;) {
                space();
                // A NUL byte where a token could start ends the text, as for nlohmann's lexer.
                if (depth_ == 0) return p_ == end_ || *p_ == '\0';
                if (p_ == end_) return false;
                char c = *p_++;
                if (c == ',') {
                    if (inObject()) {
                        space();
                        if (!key()) return false;
                    }
                    break;
                }
                if (c != (inObject() ? '}' : ']')) return false;
                endContainer();
            }
        }
    }

private:
    enum class kind { null, text, other };

    void space() {
        while (p_ != end_ && spaceBytes[static_cast<unsigned char>(*p_)]) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool inObject() const { return (objects_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

    bool push(bool object) {
        if (++depth_ > maxDepth) return false;
        uint64_t bit = uint64_t{1} << ((depth_ - 1) % 64);
        auto& word = objects_[(depth_ - 1) / 64];
        word = object ? word | bit : word & ~bit;
        return true;
    }

    bool startObject() {
        if (depth_ == 1 && workspaceKey_) {
            workspaceObject_ = true;
            packagesKey_ = false;
        } else if (depth_ == 1 && field_ >= 0) {
            if (fields_[field_].map) {
                map_ = &pending_[static_cast<size_t>(field_)];
                // Room for a typical list at once, rather than growing through every size.
                map_->reserve(32);
            } else mistyped = true;
        } else if (depth_ == 2 && map_) {
            mistyped = true;
        }
        return push(true);
    }

    bool startArray() {
        if (depth_ == 0 || (depth_ == 1 && field_ >= 0) || (depth_ == 2 && map_)) mistyped = true;
        if ((depth_ == 1 && workspaceKey_) || (depth_ == 2 && workspaceObject_ && packagesKey_)) listDepth_ = depth_ + 1;
        return push(false);
    }

    void endContainer() {
        if (depth_ == listDepth_) listDepth_ = 0;
        if (--depth_ == 1) {
            map_ = nullptr;
            workspaceObject_ = false;
        }
    }

    // A member's name and its colon.
    bool key() {
        if (p_ == end_ || *p_ != '"') return false;
        std::string_view k;
        bool wanted = depth_ == 1 || (depth_ == 2 && (map_ || workspaceObject_));
        if (!string(wanted, k)) return false;
        if (depth_ == 1) {
            field_ = fieldFor(k);
            // A later "workspaces" replaces an earlier one, whatever either holds.
            workspaceKey_ = workspaces_ && field_ < 0 && k == "workspaces";
            if (workspaceKey_) workspaces_->clear();
        } else if (depth_ == 2 && map_) {
            mapKey_ = keep(k);
        } else if (depth_ == 2 && workspaceObject_) {
            packagesKey_ = k == "packages";
            if (packagesKey_) workspaces_->clear();
        }
        space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        return true;
    }

    // Whether a text value here would land in the record.
    bool wantsText() const {
        return (depth_ == 1 && field_ >= 0 && fields_[field_].text) || (depth_ == 2 && map_) || (listDepth_ && depth_ == listDepth_);
    }

    int fieldFor(std::string_view k) const {
        int n = static_cast<int>(fields_.size());
        for (int i = 0; i < n; ++i)
            if (k == fields_[i].name) return i;
        for (int i = 0; i < n; ++i)
            if (sameKey(k, fields_[i].name)) return i;
        return -1;
    }

    void scalar(kind k, std::string_view s) {
        if (listDepth_ && depth_ == listDepth_) {
            if (k == kind::text) workspaces_->emplace_back(s);
        } else if (depth_ == 0) {
            if (k != kind::null) mistyped = true;
        } else if (depth_ == 1 && field_ >= 0) {
            if (k == kind::null) {
                if (fields_[field_].map) pending_[static_cast<size_t>(field_)].clear();
            } else if (k == kind::text && fields_[field_].text) {
                fields_[field_].text->assign(s);
            } else {
                mistyped = true;
            }
        } else if (depth_ == 2 && map_) {
            if (k == kind::text) map_->push_back({mapKey_, keep(s)});
            else if (k == kind::null) map_->push_back({mapKey_, {}, true});
            else mistyped = true;
        }
    }

    // The four hex digits of a \u escape at `at` (just past the "u"); -1 when they are not.
    int codeUnit(const char* at) const {
        if (end_ - at < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(at[i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // A string starting at the quote. `out` is its value when `wanted`: a view of the text
    // when nothing in it needs decoding, else of a buffer kept until the next string.
    bool string(bool wanted, std::string_view& out) {
        const char* start = ++p_;
        bool plain = true;
        for (;;) {
            while (p_ != end_ && plainBytes[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                char32_t r;
                size_t n = core::decodeUtf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, r);
                if (n == 0) {
                    plain = false;
                    n = 1;
                }
                p_ += n;
                continue;
            }
            plain = false;
            if (++p_ == end_) return false;
            switch (*p_) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++p_; break;
            case 'u': {
                int unit = codeUnit(p_ + 1);
                if (unit < 0) return false;
                p_ += 5;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    int low = codeUnit(p_ + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    p_ += 6;
                }
                break;
            }
            default: return false;
            }
        }
        const char* stop = p_++;
        if (!wanted) return true;
        if (plain) {
            out = std::string_view(start, static_cast<size_t>(stop - start));
            return true;
        }
        decode(std::string_view(start, static_cast<size_t>(stop - start)));
        out = scratch_;
        return true;
    }

    // The value of string contents already checked.
    void decode(std::string_view s) {
        scratch_.clear();
        for (size_t i = 0; i < s.size();) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                char32_t r;
                size_t n = core::decodeUtf8(s, i, r);
                if (n == 0) {
                    scratch_ += "\xEF\xBF\xBD";
                    ++i;
                } else {
                    scratch_.append(s.substr(i, n));
                    i += n;
                }
                continue;
            }
            if (c != '\\') {
                scratch_ += static_cast<char>(c);
                ++i;
                continue;
            }
            char e = s[i + 1];
            i += 2;
            switch (e) {
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                char32_t cp = static_cast<char32_t>(codeUnit(s.data() + i));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = static_cast<char32_t>(codeUnit(s.data() + i + 2));
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                core::appendUtf8(scratch_, cp);
                break;
            }
            default: scratch_ += e; break;
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number; one too large for a double is refused, as by the readers that parse numbers.
    bool number() {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        const char* intStart = p_;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && digit(*p_)) ++p_;
        long long intDigits = p_ - intStart;
        // The power of ten of the first significant digit, before any exponent.
        long long power = *intStart == '0' ? -1 : intDigits - 1;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            bool significant = *intStart != '0';
            for (; p_ != end_ && digit(*p_); ++p_) {
                if (significant) continue;
                if (*p_ == '0') --power;
                else significant = true;
            }
        }
        if (p_ == end_ || (*p_ != 'e' && *p_ != 'E')) {
            // Without an exponent nothing shorter than 309 digits reaches the largest double.
            return intDigits < 300 || finite(start, p_, power);
        }
        ++p_;
        bool negative = p_ != end_ && *p_ == '-';
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        long long exponent = 0;
        for (; p_ != end_ && digit(*p_); ++p_)
            if (exponent < 1000000) exponent = exponent * 10 + (*p_ - '0');
        power += negative ? -exponent : exponent;
        return finite(start, p_, power);
    }

    // Whether the number in [from, to), whose first significant digit stands at 10^power,
    // stays below infinity once rounded to a double.
    static bool finite(const char* from, const char* to, long long power) {
        double v;
        auto result = std::from_chars(from, to, v);
        if (result.ec == std::errc()) return std::isfinite(v);
        // Out of range: too large or too small to tell apart from zero.
        return power < 0;
    }

    // The string as long as the reading lasts: the text's own bytes, or a decoded copy.
    std::string_view keep(std::string_view s) {
        if (s.data() >= begin_ && s.data() < end_) return s;
        return owned_.emplace_front(s);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::span<const field> fields_;
    // The entries of each map field as read; they make the maps once the text is read.
    std::array<std::vector<textMap::entry>, maxFields>& pending_ = scratch();

    // Kept per thread and reused: a package.json's lists would otherwise take a fresh block
    // each, and large blocks cost the allocator most.
    static std::array<std::vector<textMap::entry>, maxFields>& scratch() {
        thread_local std::array<std::vector<textMap::entry>, maxFields> kept;
        for (auto& list : kept) list.clear();
        return kept;
    }
    std::vector<textMap::entry>* map_ = nullptr;
    std::string_view mapKey_;
    // Decoded strings the entries view; few texts need decoding.
    std::forward_list<std::string> owned_;
    // The package folders of a workspace root: the texts of "workspaces" as a list, or of the
    // "packages" list of "workspaces" as an object. Keys match exactly, as a JSON document's do.
    std::vector<std::string>* workspaces_;
    bool workspaceKey_ = false;
    bool workspaceObject_ = false;
    bool packagesKey_ = false;
    // The depth of the list whose texts are collected; 0 when none.
    int listDepth_ = 0;
    std::string scratch_;
    int depth_ = 0;
    int field_ = -1;
    // Per open level, whether it is an object.
    std::array<uint64_t, (maxDepth + 63) / 64> objects_{};
};

std::array<field, maxFields> fieldsOf(packageJSON& r) {
    return {{{"name", &r.Name, nullptr},
             {"scripts", nullptr, &r.Scripts},
             {"dependencies", nullptr, &r.Dependencies},
             {"devDependencies", nullptr, &r.DevDependencies},
             {"main", &r.Main, nullptr}}};
}

std::array<field, 2> fieldsOf(composerJSON& r) { return {{{"require", nullptr, &r.Require}, {"require-dev", nullptr, &r.RequireDev}}}; }

template <class Record>
bool decode(std::string_view text, Record& into, std::vector<std::string>* workspaces) {
    // A byte-order mark is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    auto fields = fieldsOf(into);
    recordReader reader(text, fields, workspaces);
    bool whole = reader.read();
    // Filled even when refused, with what was read up to there, as a reader filling as it
    // goes would leave it.
    reader.fillMaps();
    // The workspace list stands apart from the record's types, but only whole JSON declares one.
    if (!whole && workspaces) workspaces->clear();
    return whole && !reader.mistyped;
}

}  // namespace

bool decodeJSON(std::string_view text, packageJSON& into) { return decode(text, into, &into.Workspaces); }

bool decodeJSON(std::string_view text, composerJSON& into) { return decode(text, into, nullptr); }

}  // namespace detect
