/*
 * Two compact serializers that differ only in the ensure-ASCII flag; invalid UTF-8 is replaced in
 * both.
 */
#include "shell/jsontext.hpp"

namespace shell {

std::string jsonText(const nlohmann::ordered_json& v) { return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

std::string scriptJSON(const nlohmann::ordered_json& v) { return v.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace); }

}  // namespace shell
