/*
 * Fills package.json and composer.json records from parser events. decodeJSON builds a table of
 * fields that point into the record, and recordReader writes through those pointers while it
 * tracks the nesting depth, the current field and the current map. A wrong type sets a flag and
 * parsing goes on, so the final answer needs both a complete parse and a clear flag. Text with
 * broken UTF-8 gets a second attempt on a repaired copy. Workspace patterns take a separate path
 * through a parsed document.
 */
#pragma once
// The record reader as it was when it was built on nlohmann's SAX parser: slow, but its
// acceptance and its records are what the reader of src/detect/json_read.cpp must match on
// every input. Used by the fuzz targets of package.json and composer.json.

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "detect/project.hpp"

namespace oracle {

// One of text and map is set and the other is null; that choice tells the reader which type the
// value must have. The pointers lead into the caller's record, which has to outlive the reader.
struct field {
    const char* name;
    std::string* text;
    detect::textMap* map;
};

// Ignores case for ASCII letters only: A is 65 and becomes 97, which is a. Other bytes have to be
// identical.
inline bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// depth_ counts open containers: 0 is outside the document, 1 is inside the top-level object and 2
// is inside one of its values. field_ is the table index of the latest top-level key, or -1 for a
// key that is not in the table. map_ is set only while the object of a map field is open.
class recordReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // 10000 open containers are accepted. Opening one more makes the start handler return false,
    // which stops the parser.
    static constexpr int maxDepth = 10000;

    explicit recordReader(std::vector<field> fields) : fields_(std::move(fields)) {}

    bool mistyped = false;

    bool null() override { return scalar(kind::null, nullptr); }
    bool boolean(bool) override { return scalar(kind::other, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(kind::other, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(kind::other, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(kind::other, nullptr); }
    bool string(string_t& s) override { return scalar(kind::text, &s); }
    bool binary(binary_t&) override { return scalar(kind::other, nullptr); }

    bool start_object(std::size_t) override {
        if (depth_ == 1 && field_ >= 0) {
            // The map is not cleared here, so a repeated key such as a second dependencies object
            // adds to the first one.
            if (fields_[field_].map) map_ = fields_[field_].map;
            else mistyped = true;
        } else if (depth_ == 2 && map_) {
            // An object as the value of a map entry, as in {"dependencies":{"a":{}}}, where a
            // string is needed.
            mistyped = true;
        }
        return ++depth_ <= maxDepth;
    }
    bool end_object() override {
        // Back at depth 1 the map's object is closed. Were map_ kept, entries of the next unknown
        // object would be written into it.
        if (--depth_ == 1) map_ = nullptr;
        return true;
    }
    bool start_array(std::size_t) override {
        // Arrays are wrong as the document itself, as a known field and as a map entry; under
        // unknown keys they are skipped.
        if (depth_ == 0 || (depth_ == 1 && field_ >= 0) || (depth_ == 2 && map_)) mistyped = true;
        return ++depth_ <= maxDepth;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Unknown keys set field_ back to -1, so their values are ignored instead of landing in
        // the previous field.
        if (depth_ == 1) field_ = fieldFor(k);
        else if (depth_ == 2 && map_) mapKey_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class kind { null, text, other };

    // An exact spelling is preferred; only then does case stop mattering. NAME finds the entry
    // name, and an unknown key gives -1.
    int fieldFor(std::string_view k) const {
        int n = static_cast<int>(fields_.size());
        for (int i = 0; i < n; ++i)
            if (k == fields_[i].name) return i;
        for (int i = 0; i < n; ++i)
            if (sameKey(k, fields_[i].name)) return i;
        return -1;
    }

    bool scalar(kind k, std::string* s) {
        if (depth_ == 0) {
            // A document that is just null is accepted and leaves the record as it was.
            if (k != kind::null) mistyped = true;
        } else if (depth_ == 1 && field_ >= 0) {
            if (k == kind::null) {
                // Null empties a map field but leaves a text field with the value it had.
                if (fields_[field_].map) fields_[field_].map->clear();
            } else if (k == kind::text && fields_[field_].text) {
                *fields_[field_].text = std::move(*s);
            } else {
                mistyped = true;
            }
        } else if (depth_ == 2 && map_) {
            // A null entry creates its key with an empty string or, if the key is already there,
            // keeps the earlier value.
            if (k == kind::text) (*map_)[mapKey_] = std::move(*s);
            else if (k == kind::null) (*map_)[mapKey_];
            else mistyped = true;
        }
        return true;
    }

    std::vector<field> fields_;
    detect::textMap* map_ = nullptr;
    std::string mapKey_;
    int depth_ = 0;
    int field_ = -1;
};

inline std::vector<field> fieldsOf(detect::packageJSON& r) {
    return {{"name", &r.Name, nullptr},
            {"scripts", nullptr, &r.Scripts},
            {"dependencies", nullptr, &r.Dependencies},
            {"devDependencies", nullptr, &r.DevDependencies},
            {"main", &r.Main, nullptr}};
}

inline std::vector<field> fieldsOf(detect::composerJSON& r) {
    return {{"require", nullptr, &r.Require}, {"require-dev", nullptr, &r.RequireDev}};
}

template <class Record>
bool decodeJSON(std::string_view text, Record& into) {
    // The parser would skip a byte order mark by itself, so it has to be refused beforehand.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    recordReader reader(fieldsOf(into));
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return !reader.mistyped;
    // With valid UTF-8 the failure comes from the JSON itself, and repairing would change nothing.
    if (core::validUtf8(text)) return false;
    // The first attempt may have filled some fields before it failed; they must not mix with the
    // second.
    into = Record{};
    std::string repaired = core::toValidUtf8(text);
    recordReader again(fieldsOf(into));
    return nlohmann::json::sax_parse(repaired.begin(), repaired.end(), &again) && !again.mistyped;
}

// The workspace patterns a package.json declares, read from its document as detection once did:
// "workspaces" as a list, or that object's "packages" list, strings only.
inline std::vector<std::string> workspaces(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return {};
    std::string repaired = core::validUtf8(text) ? std::string(text) : core::toValidUtf8(text);
    // Nesting past the readers' limit is refused as a whole.
    bool tooDeep = false;
    auto depth = [&tooDeep](int d, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // A container starts at the depth of its parent.
        using ev = nlohmann::json::parse_event_t;
        // The outermost container reports depth 0, so the 10000th reports 9999 and passes, while
        // the 10001st reports 10000 and is refused, the same limit as in recordReader.
        if ((event == ev::object_start || event == ev::array_start) && d >= recordReader::maxDepth) tooDeep = true;
        return true;
    };
    // The last argument turns exceptions off: broken text yields a discarded value, which then
    // fails the is_object test.
    auto doc = nlohmann::json::parse(repaired, depth, false);
    if (tooDeep || !doc.is_object() || !doc.contains("workspaces")) return {};
    auto list = doc["workspaces"];
    // Without packages the default is an empty array, hence no patterns. The lookup is
    // case-sensitive, unlike the record fields.
    if (list.is_object()) list = list.value("packages", nlohmann::json::array());
    std::vector<std::string> out;
    if (list.is_array())
        for (auto& v : list)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A record's map as a JSON object, to write it back out.
inline nlohmann::ordered_json object(const detect::textMap& map) {
    // Starting from an explicit object makes an empty map come out as {} and not as null.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto& [k, v] : map) out[k] = v;
    return out;
}

}  // namespace oracle
