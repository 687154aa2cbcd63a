/*
 * Carries one HTTP request through a libcurl handle made for that call and dropped after it.
 * `HTTPClient::send` checks the address and headers, picks the earlier of two deadlines, sets the
 * options and blocks in `curl_easy_perform`. Meanwhile `onData` collects the answer in a
 * `Transfer` and `onProgress` polls the context, and either can end the transfer early. The curl
 * result is then mapped to a response or to an error that starts with the method and address.
 */
#include "mcpserver/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace mcpserver {
namespace {

using Clock = std::chrono::steady_clock;

// curl's global set-up has to happen before the first handle; `call_once` also makes threads that
// arrive together wait until it is done.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The request's address with any password replaced, for error texts.
std::string redacted(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
    char* pw = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PASSWORD, &pw, 0) != CURLUE_OK || !pw) return url;
    curl_free(pw);
    curl_url_set(u.get(), CURLUPART_PASSWORD, "***", 0);
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return url;
    std::string s = out;
    curl_free(out);
    return s;
}

// "Get \"https://…\"": the operation and address that start every transport error.
std::string operation(const HTTPRequest& req) {
    std::string op = core::lower(req.method);
    if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
    return op + " " + core::quote(redacted(req.url));
}

// A line end inside a value would end the header and let the rest pass as a new one; a zero byte
// would cut the text short when it reaches curl as a C string.
bool validHeaderValue(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// What the two callbacks share with `send` through curl's user pointer; it lives on `send`'s
// stack, so it is valid only during the transfer.
struct Transfer {
    const core::Context* ctx;
    std::string body;
    size_t limit;
    bool capped = false;
};

// With a limit of 10, 8 bytes held and 5 arriving, `room` is 2: two bytes are kept, `capped` is
// set and curl stops. A chunk that fits exactly is taken whole and does not set `capped`.
size_t onData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    size_t room = t->limit - t->body.size();
    if (len > room) {
        t->body.append(data, room);
        t->capped = true;
        return 0;  // stops the transfer; what is left is never read
    }
    t->body.append(data, len);
    return len;
}

// A non-zero return makes curl abort, which is how a cancelled context interrupts a transfer that
// is already running.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->ctx->err() ? 1 : 0;
}

// Loopback addresses never go through a proxy, whatever the environment says.
std::string noProxy() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        // Setting `CURLOPT_NOPROXY` makes curl ignore these variables, so their list is carried
        // over by hand. The first non-empty one wins.
        if (const char* v = std::getenv(name); v && *v) return std::string(v) + "," + list;
    }
    return list;
}

}  // namespace

core::Result<HTTPResponse> HTTPClient::send(const core::Context& ctx, const HTTPRequest& req, size_t maxBody) const {
    globalInit();
    std::string op = operation(req);

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return core::fail(op + ": out of memory");
    // Schemes unknown to curl are let through the parser so that the check below can name them in
    // its own error.
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, req.url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return core::fail("parse " + core::quote(redacted(req.url)) + ": " + curl_url_strerror(rc));
    char* scheme = nullptr;
    std::string sch;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
        sch = scheme;
        curl_free(scheme);
    }
    if (sch != "http" && sch != "https") return core::fail(op + ": unsupported protocol scheme " + core::quote(sch));

    for (auto& [name, value] : req.headers)
        if (!validHeaderValue(value)) return core::fail(op + ": net/http: invalid header field value for " + core::quote(name));

    // The earlier of the caller's deadline and our own overall limit.
    std::optional<Clock::time_point> until = ctx.deadline();
    // Remembers whose deadline was the earlier, because a timeout is worded differently for each.
    // With 90 seconds left to the caller and a limit of 60 here, ours applies.
    bool ownLimit = false;
    if (timeout_.count() > 0) {
        auto mine = Clock::now() + timeout_;
        if (!until || mine < *until) {
            until = mine;
            ownLimit = true;
        }
    }
    if (auto e = ctx.err()) return core::fail(core::Error::wrap(op, *e));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return core::fail(op + ": out of memory");
    CURL* c = h.get();
    Transfer t{&ctx, {}, maxBody};
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_CURLU, u.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which are unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects are reported, not followed: the bearer token goes to the address the user gave
    // and nowhere else.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    std::string np = noProxy();
    curl_easy_setopt(c, CURLOPT_NOPROXY, np.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    bool hasContentType = false;
    curl_slist* list = nullptr;
    for (auto& [name, value] : req.headers) {
        if (core::lower(name) == "content-type") hasContentType = true;
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // curl would otherwise add a form content type and an Expect header of its own.
    if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    static const std::string empty;
    const std::string* body = req.body ? &*req.body : nullptr;
    // These methods normally carry a body, so a missing one is sent as an explicit length of zero.
    if (!body && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")) body = &empty;
    if (req.method == "GET" && !body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        // The answer to HEAD has no body even if its headers state a length; curl must be told not
        // to wait for one.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (body) {
            // The explicit size lets the body contain zero bytes. curl does not copy the data, so
            // `req` must stay unchanged until the transfer ends.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        }
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    if (until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
        // curl reads 0 as "no limit", so a deadline already passed, or less than a millisecond
        // away, becomes 1.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }

    CURLcode rc = curl_easy_perform(c);
    // Stopping at the limit makes curl report a write error, but here that is a success with a
    // shortened body.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) {
        // The context is asked first: a cancellation reaches curl only as an aborted callback, and
        // its own reason would hide the cause.
        if (auto e = ctx.err()) return core::fail(core::Error::wrap(op, *e));
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            if (ownLimit) return core::fail(op + ": net/http: request canceled (Client.Timeout exceeded)");
            return core::fail(core::Error::wrap(op, core::ErrDeadlineExceeded));
        }
        std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return core::fail(op + ": " + std::string(core::trim(reason)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HTTPResponse{static_cast<int>(status), std::move(t.body)};
}

}  // namespace mcpserver
