#pragma once
// Names to texts in name order, as a package.json or composer.json maps them (dependencies,
// scripts). Kept flat: it is filled once, mostly in name order, then only looked up, and a
// tree node per entry cost more than the rest of decoding the file.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace detect {

class textMap {
public:
    using item = std::pair<std::string, std::string>;
    using iterator = std::vector<item>::const_iterator;

    textMap() = default;
    textMap(std::initializer_list<item> items) {
        for (auto& [k, v] : items) (*this)[k] = v;
    }

    iterator begin() const { return items_.begin(); }
    iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    iterator find(std::string_view name) const {
        auto at = lowerBound(name);
        return at != items_.end() && at->first == name ? at : items_.end();
    }
    size_t count(std::string_view name) const { return find(name) != items_.end(); }

    // The text of the name, added empty when missing.
    std::string& operator[](std::string_view name) {
        // Names mostly come sorted: the end is tried first.
        if (items_.empty() || items_.back().first < name) return items_.emplace_back(std::string(name), std::string()).second;
        auto at = lowerBound(name);
        if (at != items_.end() && at->first == name) return items_[static_cast<size_t>(at - items_.begin())].second;
        return items_.emplace(at, std::string(name), std::string())->second;
    }

    friend bool operator==(const textMap&, const textMap&) = default;

    // One entry of a map being read, in text order, viewing text the reader keeps. A `weak`
    // one (a null in JSON) gives its name an empty text unless another entry gives it one.
    struct entry {
        std::string_view name, text;
        bool weak = false;
    };
    // The map the entries make, a later entry for a name overriding an earlier one. Sorting
    // once beats keeping the order while reading, since names do not always come sorted.
    static textMap fromEntries(const std::vector<entry>& entries) {
        // Positions are sorted, by the names' first eight bytes as one number and only then by
        // the whole names; equal names stay in text order.
        struct position {
            uint64_t prefix;
            uint32_t at;
        };
        // A typical list sorts on the stack.
        position onStack[64];
        std::vector<position> onHeap;
        if (entries.size() > std::size(onStack)) onHeap.resize(entries.size());
        std::span<position> order = onHeap.empty() ? std::span<position>(onStack, entries.size()) : std::span<position>(onHeap);
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = {prefixOf(entries[i].name), i};
        auto before = [&](const position& a, const position& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            int c = entries[a.at].name.compare(entries[b.at].name);
            return c < 0 || (c == 0 && a.at < b.at);
        };
        if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
        textMap out;
        out.items_.reserve(entries.size());
        for (size_t i = 0; i < order.size();) {
            const entry& first = entries[order[i].at];
            const entry* strong = nullptr;
            size_t j = i;
            // Names with other first bytes differ without comparing the rest.
            for (; j < order.size() && order[j].prefix == order[i].prefix && entries[order[j].at].name == first.name; ++j)
                if (!entries[order[j].at].weak) strong = &entries[order[j].at];
            out.items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(first.name),
                                    std::forward_as_tuple(strong ? strong->text : std::string_view()));
            i = j;
        }
        return out;
    }

private:
    // The first eight bytes, zero-padded, ordered as the names' bytes are.
    static uint64_t prefixOf(std::string_view name) {
        uint64_t v = 0;
        if (name.size() >= 8) {
            std::memcpy(&v, name.data(), 8);
            return std::endian::native == std::endian::little ? std::byteswap(v) : v;
        }
        for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        return v;
    }

    iterator lowerBound(std::string_view name) const {
        return std::lower_bound(items_.begin(), items_.end(), name, [](const item& e, std::string_view n) { return e.first < n; });
    }

    std::vector<item> items_;
};

}  // namespace detect
