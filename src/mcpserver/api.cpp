/*
 * Builds JSON requests and file uploads for the panel, hands both to `API::send`, and turns the
 * answer into a value or an error. Each request, body included, is complete in memory before the
 * transport sees it. `send` applies the size cap, then `readAnswer` splits on the status: below
 * 300 yields the envelope's data, anything else an `APIError`. The methods are const and carry
 * nothing from one call to the next.
 */
#include "mcpserver/api.hpp"

#include <fmt/format.h>

#include <iterator>

#include "core/json.hpp"
#include "core/uuid.hpp"

namespace mcpserver {
namespace {

std::string base(const std::string& url) {
    std::string b = url;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// Works on bytes, not characters, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". A space becomes "+",
// which is right in a query but not in a path.
std::string queryEscape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Form-data parameters are quoted strings; a line end in a name would start a new header.
std::string quoteParam(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

core::Error apiError(int status, std::string code, std::string message) {
    APIError e{status, std::move(code), std::move(message)};
    // The text is taken before `e` is moved into the detail, since the move empties its strings.
    std::string text = e.Error();
    return core::Error::withDetail(std::move(text), std::move(e));
}

// The error envelope's code and message; both empty unless the body is such an envelope.
std::pair<std::string, std::string> envelope(std::string_view body) {
    auto v = core::decodeJSON(body);
    if (!v || !(v->is_object() || v->is_null())) return {};
    if (v->is_null() || !v->contains("error")) return {};
    const auto& err = (*v)["error"];
    if (err.is_null()) return {};
    if (!err.is_object()) return {};
    std::string code, message;
    for (auto [key, out] : {std::pair{"code", &code}, std::pair{"message", &message}}) {
        if (!err.contains(key) || err[key].is_null()) continue;
        // A code or message of the wrong type rejects the whole envelope, so the caller falls back
        // to the HTTP status instead of mixing half an envelope with it.
        if (!err[key].is_string()) return {};
        *out = err[key].get<std::string>();
    }
    return {code, message};
}

}  // namespace

std::string APIError::Error() const { return fmt::format("{}: {} (HTTP {})", Code, Message, Status); }

// {"b": ["2"], "a": ["1", "x y"]} gives "a=1&a=x+y&b=2". A name with an empty list of values adds
// nothing.
std::string encodeQuery(const Query& query) {
    std::string out;
    for (auto& [name, values] : query) {
        for (auto& v : values) {
            if (!out.empty()) out += '&';
            out += queryEscape(name) + "=" + queryEscape(v);
        }
    }
    return out;
}

core::Result<Value> API::Do(const core::Context& ctx, std::string_view method, std::string_view path, const Query& query,
                            const Value& body) const {
    HTTPRequest req;
    req.method = std::string(method);
    req.url = base(BaseURL) + std::string(path);
    // A path with its own query text needs an empty `query`, because "?" is added without looking
    // for one in the path.
    if (!query.empty()) req.url += "?" + encodeQuery(query);
    if (!body.is_null()) {
        auto text = core::encodeJSON(body);
        if (!text) return std::unexpected(text.error());
        req.body = std::move(*text);
    }
    // Both ids are drawn anew in each call, so a caller that repeats `Do` sends a new idempotency
    // key, not the earlier one.
    std::string correlation = core::uuid4();
    req.headers = {
        {"Authorization", "Bearer " + Token},
        {"Accept", "application/json"},
        {"X-Qel-Client", "mcp/" + Version},
        {"X-Correlation-Id", "mcp_" + correlation},
    };
    if (req.body) req.headers.emplace_back("Content-Type", "application/json");
    if (method != "GET") {
        std::string key;
        do key = core::uuid4();
        while (key == correlation);
        req.headers.emplace_back("Idempotency-Key", key);
    }
    return send(ctx, req);
}

core::Result<Value> API::Upload(const core::Context& ctx, std::string_view path, std::string_view filename, std::istream& reader) const {
    std::string content{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
    if (reader.bad()) return core::fail("read upload: the input could not be read");

    // The boundary must not occur in the file's own bytes, which are not searched for it; a long
    // random text makes a clash practically impossible.
    std::string boundary = core::randomHex(30);
    std::string body;
    body.reserve(content.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quoteParam(filename) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += content;
    // `body` now holds its own copy; releasing this one keeps a large file from staying in memory
    // twice during the send.
    content.clear();
    content.shrink_to_fit();
    // The line end before the boundary belongs to the delimiter, not to the file, and the two
    // closing dashes mark the last part.
    body += "\r\n--" + boundary + "--\r\n";

    HTTPRequest req;
    req.method = "POST";
    req.url = base(BaseURL) + std::string(path);
    req.body = std::move(body);
    req.headers = {
        {"Authorization", "Bearer " + Token},
        {"Accept", "application/json"},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"X-Qel-Client", "mcp/" + Version},
        {"Idempotency-Key", core::uuid4()},
    };
    return send(ctx, req);
}

core::Result<Value> API::send(const core::Context& ctx, const HTTPRequest& req) const {
    static const auto fallback = std::make_shared<const HTTPClient>(std::chrono::seconds(60));
    const HTTPClient& client = HTTP ? *HTTP : *fallback;
    // One byte past the cap tells an answer that was cut from one that merely fills it.
    auto res = client.send(ctx, req, maxResponseBytes + 1);
    if (!res) return std::unexpected(res.error());
    // With a cap of 4,194,304 bytes the transport may return 4,194,305; only that extra byte leads
    // in here, and a body of exactly the cap is accepted.
    if (res->body.size() > maxResponseBytes) {
        // A cut success would read as broken JSON; say what happened instead.
        if (res->status < 300) return core::fail(fmt::format("the answer was larger than {} MiB", maxResponseBytes >> 20));
        // An oversized error answer is still worth reading for its status, even if the cut leaves
        // its envelope unreadable.
        res->body.resize(maxResponseBytes);
    }
    return readAnswer(*res);
}

core::Result<Value> readAnswer(const HTTPResponse& res) {
    if (res.status < 300) {
        // No content is a success without data, given as {"ok": true} so that it differs from the
        // null returned below for an envelope without "data".
        if (res.status == 204 || res.body.empty()) return Value{{"ok", true}};
        auto v = core::decodeJSON(res.body);
        if (!v || !(v->is_object() || v->is_null())) return core::fail("the API returned a non-JSON response");
        if (v->is_null() || !v->contains("data")) return Value(nullptr);
        return std::move((*v)["data"]);
    }

    auto [code, message] = envelope(res.body);
    // An envelope with a message but no code lands here too, and its message gives way to the
    // status's reason phrase.
    if (code.empty()) {
        code = "HTTP_ERROR";
        message = statusText(res.status);
    }
    return core::fail(apiError(res.status, std::move(code), std::move(message)));
}

}  // namespace mcpserver
