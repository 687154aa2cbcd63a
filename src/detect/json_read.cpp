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
class packageReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit packageReader(packageJSON& into)
        : texts_{&into.Name, nullptr, nullptr, nullptr, &into.Main},
          maps_{nullptr, &into.Scripts, &into.Dependencies, &into.DevDependencies, nullptr} {}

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
            if (maps_[field_]) map_ = maps_[field_];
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
    static constexpr const char* names_[] = {"name", "scripts", "dependencies", "devDependencies", "main"};

    static int fieldFor(std::string_view k) {
        for (int i = 0; i < 5; ++i)
            if (k == names_[i]) return i;
        for (int i = 0; i < 5; ++i)
            if (sameKey(k, names_[i])) return i;
        return -1;
    }

    bool scalar(kind k, std::string* s) {
        if (depth_ == 0) {
            if (k != kind::null) mistyped = true;
        } else if (depth_ == 1 && field_ >= 0) {
            if (k == kind::null) {
                if (maps_[field_]) maps_[field_]->clear();
            } else if (k == kind::text && texts_[field_]) {
                *texts_[field_] = std::move(*s);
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

    std::string* texts_[5];
    std::map<std::string, std::string>* maps_[5];
    std::map<std::string, std::string>* map_ = nullptr;
    std::string mapKey_;
    int depth_ = 0;
    int field_ = -1;
};

}  // namespace

bool decodeJSON(std::string_view text, packageJSON& into) {
    // A byte-order mark is not JSON; stray bytes inside strings are read as U+FFFD.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    packageReader reader(into);
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return !reader.mistyped;
    if (core::validUtf8(text)) return false;
    // The reader refuses stray bytes, so repair them and read again from the start.
    into = packageJSON{};
    std::string repaired = core::toValidUtf8(text);
    packageReader again(into);
    return nlohmann::json::sax_parse(repaired.begin(), repaired.end(), &again) && !again.mistyped;
}

}  // namespace detect
