/*
 * Checks the multipart form that Upload puts on the wire, as a real local server parses it, and
 * that a stream which cannot be read leads to an error and no request.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/context.hpp"
#include "loopback.hpp"
#include "mcpserver/api.hpp"

namespace {

TEST(Upload, SendsOneFilePartWithTheStatedHeaders) {
    Loopback server;
    server.answer(201, R"({"data":{"id":"up-1"}})");
    mcpserver::API api{server.url() + "/api/v1", "tok", nullptr, "test/1.0"};
    // The length is given because the text holds a zero byte, where a plain C string would end; 37
    // takes in the literal's closing zero too.
    std::string content("PK\x03\x04 zip bytes\r\n--not-a-boundary\0end", 37);
    std::istringstream in(content);

    auto got = api.Upload(core::Context(), "/projects/shop/uploads", "source \"1\".zip", in);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ((*got)["id"], "up-1");

    Received r = server.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v1/projects/shop/uploads");
    std::set<std::string> names;
    for (auto& [k, v] : r.headers) {
        std::string lower;
        for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // What the HTTP layers add by themselves.
        if (lower == "host" || lower == "content-length" || lower.find('_') != std::string::npos) continue;
        names.insert(lower);
    }
    // Compared as a whole set, so an extra header fails as well; unlike Do's requests, an upload
    // carries no X-Correlation-Id.
    EXPECT_EQ(names, (std::set<std::string>{"authorization", "accept", "content-type", "x-qel-client", "idempotency-key"}));
    EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer tok");
    EXPECT_EQ(r.headers.find("X-Qel-Client")->second, "mcp/test/1.0");
    EXPECT_EQ(r.headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=", 0), 0u);

    ASSERT_EQ(r.files.size(), 1u);
    const auto& part = r.files.begin()->second;
    EXPECT_EQ(part.name, "file");
    // The quotes in the name travel with a backslash before them, and the parser leaves them so.
    EXPECT_EQ(part.filename, "source \\\"1\\\".zip");
    EXPECT_EQ(part.content_type, "application/octet-stream");
    EXPECT_EQ(part.content, content);
}

TEST(Upload, AReadFailureSendsNothing) {
    Loopback server;
    mcpserver::API api{server.url() + "/api/v1", "tok", nullptr, "test/1.0"};
    std::istringstream in("data");
    // A bad stream fails at the first read.
    in.setstate(std::ios::badbit);
    auto got = api.Upload(core::Context(), "/projects/shop/uploads", "a.zip", in);
    ASSERT_FALSE(got);
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
