#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "core/context.hpp"
#include "core/uuid.hpp"
#include "re2/re2.h"

namespace {

TEST(Json, EncodeLikeThePanelsTools) {
    struct Case {
        nlohmann::json value;
        std::string want;
    };
    std::vector<Case> cases = {
        {nlohmann::json::parse(R"({"b": 1, "a": [true, null]})"), R"({"a":[true,null],"b":1})"},
        {3.0, "3"},
        {1.5, "1.5"},
        {1e21, "1e+21"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"line\nsep\xE2\x80\xA8", R"("line\nsep\u2028")"},
        {"bad \xff byte", R"("bad \ufffd byte")"},
    };
    for (auto& c : cases) EXPECT_EQ(core::encodeJSON(c.value).value(), c.want) << c.want;
    EXPECT_FALSE(core::encodeJSON(nlohmann::json(std::nan(""))));
}

TEST(Json, DecodeGivesDoublesOrNothing) {
    auto v = core::decodeJSON(R"({"n": 9007199254740993, "f": 1})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["n"].is_number_float());
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_FALSE(core::decodeJSON("{\"a\": 1,}"));
    EXPECT_FALSE(core::decodeJSON(""));
    EXPECT_EQ(core::scalarText(nlohmann::json(1234567.0)), "1.234567e+06");
    EXPECT_EQ(core::scalarText(nlohmann::json(42.0)), "42");
    EXPECT_EQ(core::scalarText(nlohmann::json(true)), "true");
}

TEST(Json, DecodeRefusesNestingDeeperThanTenThousand) {
    auto nested = [](int depth, std::string_view inner = "") {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    EXPECT_TRUE(core::decodeJSON(nested(10000)));
    EXPECT_FALSE(core::decodeJSON(nested(10001)));
    // Brackets inside strings are text, escaped quotation marks included.
    EXPECT_TRUE(core::decodeJSON(nested(9999, R"(["\"[[[[[[[[[[[["])")));
    // Deep enough to overflow the stack of the reader before.
    EXPECT_FALSE(core::decodeJSON("{\"data\":" + nested(200000) + "}"));
}

TEST(Uuid, VersionFourAndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = core::uuid4();
        EXPECT_TRUE(RE2::FullMatch(id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(core::randomHex(16).size(), 32u);
}

TEST(Context, DeadlineAndCancelReachChildren) {
    core::Context root;
    EXPECT_FALSE(root.err());
    auto child = root.withCancel();
    auto quick = child.withTimeout(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(quick.err());
    EXPECT_TRUE(quick.err()->is(core::ErrDeadlineExceeded));
    EXPECT_FALSE(child.err());
    child.cancel();
    ASSERT_TRUE(child.err());
    EXPECT_TRUE(child.err()->is(core::ErrCanceled));
    EXPECT_FALSE(root.err());
}

}  // namespace
