#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Deeper nesting than this is refused rather than trusted.
constexpr int maxDepth = 10000;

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

// Fills the record while the text is read, without building a document: keys in text order,
// a later key overriding an earlier one and a repeated map adding to the first.
// Each known field is a text or a map of texts.
struct field {
    const char* name;
    std::string* text;
    std::map<std::string, std::string>* map;
};

class recordReader final : public nlohmann::json_sax<nlohmann::json> {
public:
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
            if (fields_[field_].map) map_ = fields_[field_].map;
            else mistyped = true;
        } else if (depth_ == 2 && map_) {
            mistyped = true;
        }
        return ++depth_ <= maxDepth;
    }
    bool end_object() override {
        if (--depth_ == 1) map_ = nullptr;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0 || (depth_ == 1 && field_ >= 0) || (depth_ == 2 && map_)) mistyped = true;
        return ++depth_ <= maxDepth;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) field_ = fieldFor(k);
        else if (depth_ == 2 && map_) mapKey_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class kind { null, text, other };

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
            if (k != kind::null) mistyped = true;
        } else if (depth_ == 1 && field_ >= 0) {
            if (k == kind::null) {
                if (fields_[field_].map) fields_[field_].map->clear();
            } else if (k == kind::text && fields_[field_].text) {
                *fields_[field_].text = std::move(*s);
            } else {
                mistyped = true;
            }
        } else if (depth_ == 2 && map_) {
            if (k == kind::text) (*map_)[mapKey_] = std::move(*s);
            else if (k == kind::null) (*map_)[mapKey_];
            else mistyped = true;
        }
        return true;
    }

    std::vector<field> fields_;
    std::map<std::string, std::string>* map_ = nullptr;
    std::string mapKey_;
    int depth_ = 0;
    int field_ = -1;
};

std::vector<field> fieldsOf(packageJSON& r) {
    return {{"name", &r.Name, nullptr},
            {"scripts", nullptr, &r.Scripts},
            {"dependencies", nullptr, &r.Dependencies},
            {"devDependencies", nullptr, &r.DevDependencies},
            {"main", &r.Main, nullptr}};
}

std::vector<field> fieldsOf(composerJSON& r) { return {{"require", nullptr, &r.Require}, {"require-dev", nullptr, &r.RequireDev}}; }

template <class Record>
bool decode(std::string_view text, Record& into) {
    // A byte-order mark is not JSON; stray bytes inside strings are read as U+FFFD.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    recordReader reader(fieldsOf(into));
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return !reader.mistyped;
    if (core::validUtf8(text)) return false;
    // The reader refuses stray bytes, so repair them and read again from the start.
    into = Record{};
    std::string repaired = core::toValidUtf8(text);
    recordReader again(fieldsOf(into));
    return nlohmann::json::sax_parse(repaired.begin(), repaired.end(), &again) && !again.mistyped;
}

}  // namespace

bool decodeJSON(std::string_view text, packageJSON& into) { return decode(text, into); }

bool decodeJSON(std::string_view text, composerJSON& into) { return decode(text, into); }

}  // namespace detect
