/*
 * Asks the panel who the client's token belongs to and flattens the answer into a `Status` for
 * display. A failed call leaves `Connected` false and its text in `Error`; a missing field only
 * leaves its own text empty.
 */
#include "keelpost/status.hpp"

#include "core/json.hpp"

namespace keelpost {

Status CheckStatus(const ClientPtr& client) {
    Status s;
    if (!client) return s;
    s.PanelURL = client->PanelURL();
    auto me = client->Get("/me");
    if (!me) {
        s.Error = me.error().text();
        return s;
    }
    s.Connected = true;
    // The call itself succeeded, so `Connected` stays true even when the answer holds no object to
    // read names from.
    if (!me->is_object()) return s;
    if (auto a = me->find("actor"); a != me->end() && a->is_object()) {
        if (auto n = a->find("name"); n != a->end()) s.User = core::scalarText(*n);
        if (auto e = a->find("email"); e != a->end() && e->is_string() && !e->get<std::string>().empty()) {
            // Without a name the e-mail alone says who it is.
            std::string email = e->get<std::string>();
            s.User = s.User.empty() ? email : s.User + " (" + email + ")";
        }
    }
    if (auto o = me->find("organization"); o != me->end() && o->is_object()) {
        if (auto n = o->find("name"); n != o->end()) s.Org = core::scalarText(*n);
    }
    return s;
}

nlohmann::ordered_json toJSON(const Status& s) {
    return {{"connected", s.Connected}, {"panel_url", s.PanelURL}, {"user", s.User}, {"org", s.Org}, {"error", s.Error}};
}

}  // namespace keelpost
