/*
 * Runs the API client against a real HTTP server on this machine and checks both ends: the request
 * that arrives and the result that Do hands back. Each test sets an answer on the fixture's
 * server, calls Do, then reads server.last() or the returned value or error. An answer stays in
 * force until another is set, so several calls can share it. Many errors are compared by their
 * full text, so the wording is part of what is checked.
 */
#include "mcpserver/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/context.hpp"
#include "loopback.hpp"

namespace {

using mcpserver::API;
using mcpserver::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class APITest : public ::testing::Test {
protected:
    // Must stand before api: members are built in the order they are declared, and api's
    // initializer calls server.url().
    Loopback server;
    API api{server.url() + "/api/v1/", "tok-123", nullptr, "test/1.0"};
    core::Context ctx = core::Context().withTimeout(std::chrono::seconds(20));

    // Gives an empty text for a missing header, so absent and empty look the same; where absence
    // matters the tests count the entries instead.
    std::string header(const Received& r, const std::string& name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? "" : it->second;
    }
};

TEST_F(APITest, JoinsTheAddressAndEncodesTheQuery) {
    server.answer(200, R"({"data":1})");
    ASSERT_TRUE(api.Do(ctx, "GET", "/me"));
    EXPECT_EQ(server.last().target, "/api/v1/me");

    ASSERT_TRUE(api.Do(ctx, "GET", "/items?per_page=100"));
    EXPECT_EQ(server.last().target, "/api/v1/items?per_page=100");

    // Keys come out sorted and the values of one key keep their order: a=1, then b twice. A space
    // turns into +, & into %26 and = into %3D, and a key with no values leaves no trace.
    mcpserver::Query q{{"b", {"x y", "&="}}, {"a", {"1"}}, {"empty", {}}};
    ASSERT_TRUE(api.Do(ctx, "GET", "/items", q));
    EXPECT_EQ(server.last().target, "/api/v1/items?a=1&b=x+y&b=%26%3D");
}

TEST_F(APITest, HeadersFollowTheMethodAndTheBody) {
    server.answer(200, R"({"data":null})");
    // Version 4 form in small letters: the third group begins with 4 and the fourth with 8, 9, a
    // or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // Collected over the whole double loop, so the eight writing requests, four methods with and
    // without a body, must carry eight different keys.
    std::set<std::string> keys;
    for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        for (bool withBody : {false, true}) {
            SCOPED_TRACE(method + (withBody ? " with body" : " without body"));
            ASSERT_TRUE(api.Do(ctx, method, "/things", {}, withBody ? Value{{"a", 1}} : Value(nullptr)));
            Received r = server.last();
            EXPECT_EQ(r.method, method);
            EXPECT_EQ(header(r, "Authorization"), "Bearer tok-123");
            EXPECT_EQ(header(r, "Accept"), "application/json");
            EXPECT_EQ(header(r, "X-Qel-Client"), "mcp/test/1.0");
            std::string corr = header(r, "X-Correlation-Id");
            ASSERT_THAT(corr, StartsWith("mcp_"));
            EXPECT_TRUE(std::regex_match(corr.substr(4), uuid)) << corr;
            EXPECT_EQ(r.headers.count("Content-Type"), withBody ? 1u : 0u);
            if (withBody) {
                EXPECT_EQ(header(r, "Content-Type"), "application/json");
            }
            if (method == "GET") {
                EXPECT_EQ(r.headers.count("Idempotency-Key"), 0u);
            } else {
                std::string key = header(r, "Idempotency-Key");
                EXPECT_TRUE(std::regex_match(key, uuid)) << key;
                EXPECT_NE(key, corr.substr(4));
                EXPECT_TRUE(keys.insert(key).second) << "key reused: " << key;
            }
        }
    }
}

TEST_F(APITest, BodyIsJSONWithSortedKeysAndPlainNumbers) {
    server.answer(200, R"({"data":null})");
    Value body = {{"zeta", 3.0}, {"alpha", {{"b", 0.5}, {"a", "<tag> & co"}}}, {"mid", {true, nullptr, 1e21, 1e-7}}};
    ASSERT_TRUE(api.Do(ctx, "POST", "/things", {}, body));
    EXPECT_EQ(server.last().body, R"({"alpha":{"a":"\u003ctag\u003e \u0026 co","b":0.5},"mid":[true,null,1e+21,1e-7],"zeta":3})");

    auto bad = api.Do(ctx, "POST", "/things", {}, Value{{"x", std::nan("")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "json: unsupported value: NaN");
}

// One row: the answer the server gives, and either the value or the error text Do must return for
// it. An empty error picks the success branch.
struct AnswerCase {
    const char* name;
    int status;
    std::string body;
    std::string type;
    Value want;  // expected result when `error` is empty
    std::string error;
};

// A success without a body gives {"ok": true}, and an object without data gives null. An error's
// envelope counts when its code is a non-empty text; otherwise the result is HTTP_ERROR with the
// standard phrase of the status, so "go away" gives way to Forbidden. Status 599 has no phrase,
// which leaves two spaces before the bracket.
TEST_F(APITest, AnswersAndErrors) {
    // clang-format off
    const std::vector<AnswerCase> cases = {
        {"no content", 204, "", "application/json", Value{{"ok", true}}, ""},
        {"empty 200", 200, "", "application/json", Value{{"ok", true}}, ""},
        {"list", 200, R"({"data":[1,2]})", "application/json", Value{1.0, 2.0}, ""},
        {"no data member", 200, R"({"meta":1})", "application/json", Value(nullptr), ""},
        {"literal null", 200, "null", "application/json", Value(nullptr), ""},
        {"html", 200, "<html><body>panel</body></html>", "text/html", {}, "the API returned a non-JSON response"},
        {"top-level list", 200, "[1,2]", "application/json", {}, "the API returned a non-JSON response"},
        {"blank body", 200, "  ", "application/json", {}, "the API returned a non-JSON response"},
        {"envelope", 404, R"({"error":{"code":"NOT_FOUND","message":"no such project"}})", "application/json", {},
         "NOT_FOUND: no such project (HTTP 404)"},
        {"empty code", 403, R"({"error":{"code":"","message":"go away"}})", "application/json", {},
         "HTTP_ERROR: Forbidden (HTTP 403)"},
        {"html error", 502, "<html>bad gateway</html>", "text/html", {}, "HTTP_ERROR: Bad Gateway (HTTP 502)"},
        {"error not an object", 500, R"({"error":"boom"})", "application/json", {},
         "HTTP_ERROR: Internal Server Error (HTTP 500)"},
        {"code not a string", 409, R"({"error":{"code":7,"message":"x"}})", "application/json", {},
         "HTTP_ERROR: Conflict (HTTP 409)"},
        {"unknown status", 599, "", "text/plain", {}, "HTTP_ERROR:  (HTTP 599)"},
    };
    // clang-format on
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(c.status, c.body, c.type);
        auto got = api.Do(ctx, "GET", "/x");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
}

TEST_F(APITest, ErrorCarriesItsParts) {
    server.answer(422, R"({"error":{"code":"INVALID","message":"name taken"}})");
    auto got = api.Do(ctx, "POST", "/projects", {}, Value{{"name", "shop"}});
    ASSERT_FALSE(got);
    auto* e = got.error().detail<mcpserver::APIError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, 422);
    EXPECT_EQ(e->Code, "INVALID");
    EXPECT_EQ(e->Message, "name taken");
}

TEST_F(APITest, NumbersComeBackAsDoubles) {
    server.answer(200, R"({"data":{"id":7,"big":18446744073709551615,"neg":-3}})");
    auto got = api.Do(ctx, "GET", "/x");
    ASSERT_TRUE(got);
    for (auto& [k, v] : got->items()) EXPECT_TRUE(v.is_number_float()) << k;
    EXPECT_EQ((*got)["id"].get<double>(), 7.0);
}

// A list too long for the cap fails by saying so, never as a broken answer; an error answer
// that long is still read as far as the cap.
TEST_F(APITest, ReadsAtMostFourMebibytes) {
    const size_t cap = mcpserver::maxResponseBytes;
    // Builds a valid answer of exactly total bytes. The frame around the x's takes 9 + 2 = 11
    // bytes, hence the cap - 11 characters expected below.
    auto padded = [](size_t total) {
        std::string head = R"({"data":")", tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    server.answer(200, padded(cap));
    auto fits = api.Do(ctx, "GET", "/big");
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ((*fits).get<std::string>().size(), cap - 11);

    server.answer(200, padded(cap + 1));
    auto cut = api.Do(ctx, "GET", "/big");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "the answer was larger than 4 MiB");

    // Also when the cut falls where the text still reads as JSON.
    server.answer(200, R"({"data":[)" + std::string(cap, ' ') + "]}");
    auto list = api.Do(ctx, "GET", "/services");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "the answer was larger than 4 MiB");

    // Cut at the cap, the error envelope no longer parses, so its code BIG is lost and the status
    // phrase stands in for it.
    server.answer(500, R"({"error":{"code":"BIG","message":")" + std::string(cap, 'y') + R"("}})");
    auto err = api.Do(ctx, "GET", "/big");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "HTTP_ERROR: Internal Server Error (HTTP 500)");
}

TEST_F(APITest, DeadlinesEndSlowAnswers) {
    server.answer([](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content(R"({"data":1})", "application/json");
    });
    // The context's 200 ms run out long before the handler's 1500 ms, so the error must be the
    // context's own.
    auto got = api.Do(core::Context().withTimeout(std::chrono::milliseconds(200)), "GET", "/slow");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(core::ErrDeadlineExceeded));
    EXPECT_EQ(got.error().text(), "Get \"" + server.url() + "/api/v1/slow\": context deadline exceeded");

    API limited = api;
    // Here the client's own limit of 200 ms ends the call, since ctx allows 20 seconds; the error
    // text then names Client.Timeout.
    limited.HTTP = std::make_shared<mcpserver::HTTPClient>(std::chrono::milliseconds(200));
    auto own = limited.Do(ctx, "POST", "/slow");
    ASSERT_FALSE(own);
    EXPECT_THAT(own.error().text(), StartsWith("Post \"" + server.url() + "/api/v1/slow\": "));
    EXPECT_THAT(own.error().text(), HasSubstr("Client.Timeout"));

    auto cancelled = core::Context().withCancel();
    cancelled.cancel();
    auto none = api.Do(cancelled, "GET", "/slow");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(core::ErrCanceled));
}

TEST_F(APITest, TransportFailuresAreOneLine) {
    API down = api;
    {
        // Lives just long enough to lend its port: at the end of the block the server stops, and
        // the address then has nobody listening.
        Loopback gone;
        down.BaseURL = gone.url() + "/api/v1";
    }
    auto got = down.Do(ctx, "GET", "/me");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text(), StartsWith("Get \"" + down.BaseURL + "/me\": "));
    EXPECT_EQ(got.error().text().find('\n'), std::string::npos);

    API ftp = api;
    ftp.BaseURL = "ftp://127.0.0.1/api/v1";
    auto scheme = ftp.Do(ctx, "GET", "/me");
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error().text(), "Get \"ftp://127.0.0.1/api/v1/me\": unsupported protocol scheme \"ftp\"");
}

TEST_F(APITest, RefusesHeaderInjectionAndRedirects) {
    server.answer([](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        // A client that followed this would try port 1 and fail with a transport error, so getting
        // the 302 back as an HTTP_ERROR shows that the redirect was not followed.
        res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    });
    auto moved = api.Do(ctx, "GET", "/me");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "HTTP_ERROR: Found (HTTP 302)");
    EXPECT_EQ(server.received().size(), 1u);

    API bad = api;
    // Written out as it is, the line break would end the Authorization line and add another
    // header. The error names the header without repeating the token, and the count below stays at
    // 1 because nothing is sent.
    bad.Token = "tok\r\nX-Evil: 1";
    auto got = bad.Do(ctx, "GET", "/me");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text(), HasSubstr("invalid header field value for \"Authorization\""));
    EXPECT_THAT(got.error().text(), ::testing::Not(HasSubstr("tok")));
    EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
