// The panel's answer envelope: any body with any status (an optional first line gives the
// status, 200 otherwise). Success gives a value that can be sent on as JSON and reads back the
// same; failure is an APIError whose text is made of its parts.

#include "core/json.hpp"
#include "fuzz.hpp"
#include "mcpserver/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body = fuzz::bytes(data, size);
    int status = 200;
    if (auto h = fuzz::header<1>(body); h && (*h)[0] >= 100 && (*h)[0] <= 599) status = static_cast<int>((*h)[0]);
    else body = fuzz::bytes(data, size);

    auto v = mcpserver::readAnswer({status, std::string(body)});
    if (status >= 300) {
        fuzz::check(!v, "an error status gave a result");
        const auto* e = v.error().detail<mcpserver::APIError>();
        fuzz::check(e != nullptr, "an error status without APIError", v.error().text());
        fuzz::check(e->Status == status && !e->Code.empty(), "APIError without its status or code", v.error().text());
        fuzz::check(v.error().text() == e->Error(), "the error's text is not APIError's", v.error().text());
        return 0;
    }
    if (!v) {
        fuzz::check(v.error().text() == "the API returned a non-JSON response", "unexpected error", v.error().text());
        return 0;
    }
    // The page and the wizard get the value as JSON; it must be writable and read back the same.
    auto text = core::encodeJSON(*v);
    fuzz::check(text.has_value(), "a result that cannot be written as JSON", text ? "" : text.error().text());
    auto back = core::decodeJSON(*text);
    fuzz::check(back.has_value() && *back == *v, "a result that does not read back the same", *text);
    return 0;
}
