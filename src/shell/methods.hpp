#pragma once
// The method table: every bound method of the application by name, taking its arguments
// as a JSON array and answering with a JSON result or an error text. Both transports
// (the window and the loopback server) call through it.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace shell {

// Ordered, so that records reach the page with their fields in declared order.
using json = nlohmann::ordered_json;
using Handler = std::function<core::Result<json>(const json& args)>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<core::Result<T>> : std::true_type {
    using Value = T;
};

const char* typeName(const json& v);

// The JSON number as a T when it is a whole number T can hold.
template <class T>
std::optional<T> wholeNumber(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (!std::in_range<T>(u)) return std::nullopt;
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (!std::in_range<T>(i)) return std::nullopt;
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        // Compared as doubles first: converting an out-of-range double is undefined.
        double d = v.get<double>();
        if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) && d < static_cast<double>(std::numeric_limits<T>::max()) + 1.0) ||
            std::trunc(d) != d)
            return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

template <class T>
core::Result<T> decodeArg(const std::string& method, const json& v, size_t index) {
    const std::string arg = method + ": argument " + std::to_string(index + 1);
    auto want = [&](const char* what) { return core::fail(arg + " must be " + what + ", not " + typeName(v)); };
    if constexpr (IsOptional<T>::value) {
        if (v.is_null()) return T{};
        auto inner = decodeArg<typename T::value_type>(method, v, index);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return want("a text");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return want("true or false");
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!v.is_number()) return want("a whole number");
        if (auto n = wholeNumber<T>(v)) return *n;
        return core::fail(arg + " must be a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                          std::to_string(std::numeric_limits<T>::max()) + ", not " + v.dump());
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return want("a number");
        return v.get<T>();
    } else {
        try {
            return v.get<T>();
        } catch (const std::exception&) {
            return core::fail(arg + " has the wrong shape");
        }
    }
}

template <class R>
core::Result<json> encodeResult(R&& r) {
    using T = std::decay_t<R>;
    if constexpr (IsResult<T>::value) {
        if (!r) return std::unexpected(r.error());
        if constexpr (std::is_void_v<typename IsResult<T>::Value>) {
            return json(nullptr);
        } else {
            return json(std::move(*r));
        }
    } else {
        return json(std::forward<R>(r));
    }
}

}  // namespace detail

// Where the window runs a method. Most may block (a dialog, the network, Git), so they run on a
// worker thread and the window stays responsive. A method that only copies a little of the
// application's state under a short lock is run where the call arrives, which spares the hop to
// a worker (about a tenth of a call's round trip); it must take microseconds and never wait on
// anything, the window included.
enum class Runs { onWorker, atOnce };

class Methods {
public:
    void add(const std::string& name, Handler h, Runs runs = Runs::onWorker) { table_[name] = {std::move(h), runs}; }

    // Binds a member function: arguments are decoded by position from the JSON array.
    template <class Obj, class R, class... Args>
    void bind(const std::string& name, Obj* obj, R (Obj::*fn)(Args...), Runs runs = Runs::onWorker) {
        add(
            name,
            [name, obj, fn](const json& args) -> core::Result<json> {
                return call<R, std::decay_t<Args>...>(name, args, [&](auto&&... a) { return (obj->*fn)(std::forward<decltype(a)>(a)...); });
            },
            runs);
    }

    const Handler* find(const std::string& name) const {
        auto it = table_.find(name);
        return it == table_.end() ? nullptr : &it->second.run;
    }

    // An unknown name goes the usual way, to a worker, which refuses it.
    Runs runs(const std::string& name) const {
        auto it = table_.find(name);
        return it == table_.end() ? Runs::onWorker : it->second.runs;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& [k, _] : table_) out.push_back(k);
        return out;
    }

    // Runs a method; an argument list that is not a JSON array is refused, never thrown.
    core::Result<json> invoke(const std::string& name, const json& args) const;

private:
    template <class R, class... Args, class F>
    static core::Result<json> call(const std::string& name, const json& args, F&& f) {
        if (!args.is_array()) return core::fail(name + ": arguments must be a list");
        if (args.size() != sizeof...(Args))
            return core::fail(name + ": expects " + std::to_string(sizeof...(Args)) + " argument" + (sizeof...(Args) == 1 ? "" : "s") +
                              ", got " + std::to_string(args.size()));
        return callAt<R, Args...>(name, args, std::forward<F>(f), std::index_sequence_for<Args...>{});
    }

    template <class R, class... Args, class F, size_t... I>
    static core::Result<json> callAt(const std::string& name, const json& args, F&& f, std::index_sequence<I...>) {
        std::tuple<core::Result<Args>...> decoded{detail::decodeArg<Args>(name, args[I], I)...};
        core::Result<json> bad = json(nullptr);
        bool failed = false;
        (void)((std::get<I>(decoded) ? true : (bad = std::unexpected(std::get<I>(decoded).error()), failed = true, false)) && ...);
        if (failed) return bad;
        if constexpr (std::is_void_v<R>) {
            f(std::move(*std::get<I>(decoded))...);
            return json(nullptr);
        } else {
            return detail::encodeResult(f(std::move(*std::get<I>(decoded))...));
        }
    }

    struct entry {
        Handler run;
        Runs runs;
    };
    std::map<std::string, entry> table_;
};

}  // namespace shell

// std::optional<T> as null or T, which is how a list that was never created reaches the page.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class Json>
    static void to_json(Json& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    template <class Json>
    static void from_json(const Json& j, std::optional<T>& v) {
        if (j.is_null()) v.reset();
        else v = j.template get<T>();
    }
};
}  // namespace nlohmann
