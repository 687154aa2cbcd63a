// The method table: arguments decoded by position from a JSON array, results encoded as
// JSON, failures as rejections with the error's text, and no argument ever crashing a call.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/methods.hpp"

using shell::json;

namespace {

// The two functions below have to stay in the same namespace as this type, since the JSON library
// finds them through it.
struct Rec {
    std::string name;
    int count = 0;
};
void to_json(json& j, const Rec& r) { j = json{{"name", r.name}, {"count", r.count}}; }
void from_json(const json& j, Rec& r) {
    // at() throws when the key is missing and get_to() when the type does not fit. Callers of the
    // table see either one as "has the wrong shape".
    j.at("name").get_to(r.name);
    j.at("count").get_to(r.count);
}

// Has one method for each kind of signature the table must handle: plain values, results that may
// fail, void, optional values, a struct of its own and integers of different widths.
struct Obj {
    int touched = 0;

    std::string Greet(std::string who) { return "hello " + who; }
    core::Result<int> Half(int n) {
        // For a negative odd number the remainder is -1, which still counts as true, so -3 is
        // refused just like 3.
        if (n % 2) return core::fail("odd number");
        return n / 2;
    }
    core::Result<void> Fail() { return core::fail("broken"); }
    core::Result<void> Fine() { return {}; }
    void Touch() { touched++; }
    // An empty optional becomes null in the answer, which keeps a missing list apart from an empty
    // one.
    std::optional<std::vector<std::string>> List(bool empty) {
        if (empty) return std::nullopt;
        return std::vector<std::string>{"a", "b"};
    }
    Rec Echo(Rec r) {
        // The change shows that the answer was built from the decoded struct and is not the
        // argument passed straight through.
        r.count++;
        return r;
    }
    std::int64_t Id(std::int64_t id) { return id; }
    std::uint8_t Byte(std::uint8_t b) { return b; }
    std::string Opt(std::optional<std::string> s) { return s.value_or("none"); }
    // The table turns the exception into an error that starts with the method's name, "Throws:
    // boom", while text from core::fail is passed on without a name.
    int Throws() { throw std::runtime_error("boom"); }
    std::string Two(std::string a, int b) { return a + std::to_string(b); }
};

struct MethodTable : ::testing::Test {
    Obj obj;
    shell::Methods m;
    void SetUp() override {
        // The table is given the address of obj, so every call in a test works on the same object
        // and touched adds up across calls.
        m.bind("Greet", &obj, &Obj::Greet);
        m.bind("Half", &obj, &Obj::Half);
        m.bind("Fail", &obj, &Obj::Fail);
        m.bind("Fine", &obj, &Obj::Fine);
        m.bind("Touch", &obj, &Obj::Touch);
        m.bind("List", &obj, &Obj::List);
        m.bind("Echo", &obj, &Obj::Echo);
        m.bind("Id", &obj, &Obj::Id);
        m.bind("Byte", &obj, &Obj::Byte);
        m.bind("Opt", &obj, &Obj::Opt);
        m.bind("Throws", &obj, &Obj::Throws);
        m.bind("Two", &obj, &Obj::Two);
    }
};

TEST_F(MethodTable, ResultsAsJson) {
    struct Case {
        const char* method;
        json args;
        const char* result;
    };
    // The outer braces of args are the argument list, so {"ann"} is a list with one text.
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so it comes back intact only if
    // whole numbers are never passed through one.
    const Case cases[] = {
        {"Greet", {"ann"}, R"("hello ann")"},
        {"Half", {8}, "4"},
        {"Half", {8.0}, "4"},  // a page's number may arrive as a double
        {"Fine", json::array(), "null"},
        {"Touch", json::array(), "null"},
        {"List", {true}, "null"},  // a list never created
        {"List", {false}, R"(["a","b"])"},
        {"Echo", {{{"name", "x"}, {"count", 1}}}, R"({"name":"x","count":2})"},
        {"Id", {9007199254740993LL}, "9007199254740993"},
        {"Id", {-5}, "-5"},
        {"Byte", {255}, "255"},
        {"Opt", {nullptr}, R"("none")"},
        {"Opt", {"set"}, R"("set")"},
        {"Two", {"n", 2}, R"("n2")"},
    };
    for (const auto& c : cases) {
        auto r = m.invoke(c.method, c.args);
        ASSERT_TRUE(r) << c.method << " " << c.args.dump() << ": " << r.error().text();
        EXPECT_EQ(r->dump(), c.result) << c.method << " " << c.args.dump();
    }
    // Touch stands once in the table above. Its answer of null would look the same if the method
    // had not run, so the count is what proves the call.
    EXPECT_EQ(obj.touched, 1);
}

TEST_F(MethodTable, FailuresAndWrongShapesAreRejections) {
    // The order of checks shows in the errors: first the method's name, then that the arguments
    // are a list, then their number, then each one from the left. So {1, "b"} for Two, wrong in
    // both places, names argument 1.
    struct Case {
        const char* method;
        json args;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {"Half", {3}, "odd number"},
        {"Fail", json::array(), "broken"},
        {"Throws", json::array(), "Throws: boom"},
        {"Nope", json::array(), "unknown method Nope"},
        {"Greet", json::object(), "Greet: arguments must be a list"},
        {"Greet", "ann", "Greet: arguments must be a list"},
        {"Greet", nullptr, "Greet: arguments must be a list"},
        {"Greet", json::array(), "Greet: expects 1 argument, got 0"},
        {"Touch", {1}, "Touch: expects 0 arguments, got 1"},
        {"Two", {"a", 1, 2}, "Two: expects 2 arguments, got 3"},
        {"Greet", {42}, "Greet: argument 1 must be a text, not a number"},
        {"Greet", {nullptr}, "Greet: argument 1 must be a text, not null"},
        {"List", {"yes"}, "List: argument 1 must be true or false, not a text"},
        {"Two", {"a", "b"}, "Two: argument 2 must be a whole number, not a text"},
        {"Two", {1, "b"}, "Two: argument 1 must be a text, not a number"},
        {"Half", {1.5}, "Half: argument 1 must be a whole number from -2147483648 to 2147483647, not 1.5"},
        {"Half", {4294967296LL}, "Half: argument 1 must be a whole number from -2147483648 to 2147483647, not 4294967296"},
        {"Half", {1e300}, "Half: argument 1 must be a whole number from -2147483648 to 2147483647, not 1e+300"},
        {"Byte", {-1}, "Byte: argument 1 must be a whole number from 0 to 255, not -1"},
        {"Id", {18446744073709551615ULL},
         "Id: argument 1 must be a whole number from -9223372036854775808 to 9223372036854775807, not 18446744073709551615"},
        {"Id", {9.3e18}, "Id: argument 1 must be a whole number from -9223372036854775808 to 9223372036854775807, not 9.3e+18"},
        {"Opt", {7}, "Opt: argument 1 must be a text, not a number"},
        {"Echo", {{{"name", 1}}}, "Echo: argument 1 has the wrong shape"},
        {"Echo", {"x"}, "Echo: argument 1 has the wrong shape"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The range cases must fail and not wrap: cut to 32 bits 4294967296 would become 0, and
        // 18446744073709551615 read as signed 64 bits would become -1. 9.3e18 lies just above the
        // largest signed 64-bit value, about 9.22e18.
        auto r = m.invoke(c.method, c.args);
        ASSERT_FALSE(r) << c.method << " " << c.args.dump() << " gave " << r->dump();
        EXPECT_EQ(r.error().text(), c.error) << c.method << " " << c.args.dump();
    }
}

TEST_F(MethodTable, HandlersAddedByNameAndListed) {
    // A handler added this way gets the whole list undecoded, with no check on the number or types
    // of its arguments.
    m.add("Raw", [](const json& args) -> core::Result<json> { return json{{"got", args}}; });
    EXPECT_EQ(m.invoke("Raw", {1, "x"})->dump(), R"({"got":[1,"x"]})");
    auto names = m.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Raw"), names.end());
    // Looking up an unknown name gives null, whereas invoke turns the same case into an error.
    EXPECT_EQ(m.find("Missing"), nullptr);
}

}  // namespace
