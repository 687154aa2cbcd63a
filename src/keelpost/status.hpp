#pragma once
// The panel connection as the page and the command-line tool show it.

#include <nlohmann/json.hpp>
#include <string>

#include "keelpost/client.hpp"

namespace keelpost {

struct Status {
    bool Connected = false;  // the last /me call through the client succeeded
    std::string PanelURL;    // empty when signed out
    std::string User;        // "name (e-mail)" or the name alone
    std::string Org;
    std::string Error;  // the failed /me call's text
};

// Asks the panel afresh who the client's token belongs to. No client: every field empty.
Status CheckStatus(const ClientPtr& client);

// {"connected", "panel_url", "user", "org", "error"} in that order.
nlohmann::ordered_json toJSON(const Status& s);
// The same, for code that converts records to JSON generically (the method table).
inline void to_json(nlohmann::ordered_json& j, const Status& s) { j = toJSON(s); }

}  // namespace keelpost
