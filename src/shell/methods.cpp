/*
 * Names JSON types for argument errors and runs handlers by name, turning an unknown name or a
 * thrown exception into an error result.
 */
#include "shell/methods.hpp"

namespace shell {
namespace detail {

const char* typeName(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "true or false";
    case json::value_t::string: return "a text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "a number";
    // Reached by binary and discarded values.
    default: return "something else";
    }
}

}  // namespace detail

core::Result<json> Methods::invoke(const std::string& name, const json& args) const {
    const Handler* h = find(name);
    if (!h) return core::fail("unknown method " + name);
    try {
        // An error the handler returns itself passes through unchanged; only exceptions get the
        // method name put in front here.
        return (*h)(args);
    } catch (const std::exception& e) {
        return core::fail(name + ": " + e.what());
    } catch (...) {
        return core::fail(name + ": failed");
    }
}

}  // namespace shell
