#include <gtest/gtest.h>

#include "detect/compose.hpp"
#include "detect/yaml_doc.hpp"

namespace {

// Three outcomes are covered. An item that maps to container port 3000 is rewritten in place:
// "9999:3000" changes while "9000:9000" beside it stays. If no item has a host part for that port,
// a new item is added, so a bare "3000" is kept. If the service has no ports key, one is added
// after its last key. In ['80:3000', 81:3000] only the first match is replaced.
TEST(PublishPort, EditsOnlyWhatItMust) {
    struct Case {
        const char* name;
        // Expected texts also fix the layout. A new key goes before a blank line that merely
        // separates services, but after one that belongs to a block scalar. Line breaks follow the
        // input (LF, CR LF or CR), and a missing final break is added. For a block scalar item
        // under a dash at column 4, the indicator in "|1" puts the content at 4 + 1 = 5 spaces, so
        // the two extra spaces before 80:3000 disappear in the replacement.
        std::string in, want;
    };
    // Ends with a line break inside the app service, so text appended with four spaces becomes
    // another key of app, and text with two spaces starts the next service.
    const std::string head = "services:\n  app:\n    image: ${QEL_IMAGE}\n";
    // clang-format off
    for (auto& c : std::vector<Case>{
             {"new ports key after a nested block",
              head + "    environment:\n      PORT: \"3000\"\n  worker:\n    image: x\n",
              head + "    environment:\n      PORT: \"3000\"\n    ports: [\"127.0.0.1:8080:3000\"]\n  worker:\n    image: x\n"},
             {"last key of the text, no final line feed", head + "    restart: no # keep", 
              head + "    restart: no # keep\n    ports: [\"127.0.0.1:8080:3000\"]\n"},
             {"double-quoted item re-pointed", head + "    ports:\n      - \"9999:3000\"\n      - \"9000:9000\"\n",
              head + "    ports:\n      - \"127.0.0.1:8080:3000\"\n      - \"9000:9000\"\n"},
             {"single-quoted and plain items keep their style", head + "    ports: ['80:3000', 81:3000]\n",
              head + "    ports: ['127.0.0.1:8080:3000', 81:3000]\n"},
             {"plain item in a block", head + "    ports:\n    - 0.0.0.0:80:3000 # public\n",
              head + "    ports:\n    - 127.0.0.1:8080:3000 # public\n"},
             {"item without a colon stays beside the new one", head + "    ports:\n      - \"3000\"\n    init: true\n",
              head + "    ports:\n      - \"3000\"\n      - \"127.0.0.1:8080:3000\"\n    init: true\n"},
             {"flow list gains an item", head + "    ports: [\"3000\"]\n",
              head + "    ports: [\"3000\", \"127.0.0.1:8080:3000\"]\n"},
             {"flow list with a trailing comma", head + "    ports: [\n      \"3000\", # web\n    ]\n",
              head + "    ports: [\n      \"3000\", # web\n    \"127.0.0.1:8080:3000\"]\n"},
             {"empty flow list", head + "    ports: []\n", head + "    ports: [\"127.0.0.1:8080:3000\"]\n"},
             {"flow mapping service", "services:\n  app: {image: x}\n",
              "services:\n  app: {image: x, ports: [\"127.0.0.1:8080:3000\"]}\n"},
             {"empty ports value", head + "    ports:\n    restart: always\n",
              head + "    ports: [\"127.0.0.1:8080:3000\"]\n    restart: always\n"},
             {"block scalar before the new key", head + "    command: |\n      run\n      now\n\n  db:\n    image: pg\n",
              head + "    command: |\n      run\n      now\n\n    ports: [\"127.0.0.1:8080:3000\"]\n  db:\n    image: pg\n"},
             {"comments, anchors and wider indentation stay", "# top\nservices:\n    app: &a\n        image: x  # img\n\n    other: *a\n",
              "# top\nservices:\n    app: &a\n        image: x  # img\n        ports: [\"127.0.0.1:8080:3000\"]\n\n    other: *a\n"},
             {"last key a list ending in an empty item", head + "    volumes:\n      - a\n      -\n  db:\n    image: y\n",
              head + "    volumes:\n      - a\n      -\n    ports: [\"127.0.0.1:8080:3000\"]\n  db:\n    image: y\n"},
             // Positions are bytes in the text, whatever the characters before them.
             {"wide characters before the edit", "# café ☕\nservices:\n  app: {image: \"naïve\"}\n",
              "# café ☕\nservices:\n  app: {image: \"naïve\", ports: [\"127.0.0.1:8080:3000\"]}\n"},
             {"byte order mark", "\xEF\xBB\xBFservices:\n  app:\n    ports: ['80:3000']\n",
              "\xEF\xBB\xBFservices:\n  app:\n    ports: ['127.0.0.1:8080:3000']\n"},
             {"anchor and tag before an item stay", head + "    ports:\n      - &p !!str \"80:3000\"\n",
              head + "    ports:\n      - &p !!str \"127.0.0.1:8080:3000\"\n"},
             {"block scalar item", head + "    ports:\n      - |\n        80:3000\n\n    init: true\n",
              head + "    ports:\n      - |\n        127.0.0.1:8080:3000\n\n    init: true\n"},
             {"block scalar item after blank lines", head + "    ports:\n      - |\n\n\n        80:3000\n    init: true\n",
              head + "    ports:\n      - |\n        127.0.0.1:8080:3000\n    init: true\n"},
             {"block scalar item with an indentation indicator", head + "    ports:\n    - |1\n       80:3000\n    init: true\n",
              head + "    ports:\n    - |1\n     127.0.0.1:8080:3000\n    init: true\n"},
             {"block scalar item ends with its own break among mixed ones", "services:\r  app:\n    ports:\n    - |\n      80:3000\n\n",
              "services:\r  app:\n    ports:\n    - |\n      127.0.0.1:8080:3000\n\n"},
             {"a flow key alone", "services:\n  app: {image: x, ports, \"init\": true}\n",
              "services:\n  app: {image: x, ports: [\"127.0.0.1:8080:3000\"], \"init\": true}\n"},
             {"a quoted flow key alone at the end", "services:\n  app: {image: x, 'ports'}\n",
              "services:\n  app: {image: x, 'ports': [\"127.0.0.1:8080:3000\"]}\n"},
             {"a block scalar item's last line of spaces ends the text", head + "    ports:\n    - |\n      a\n       ",
              head + "    ports:\n    - |\n      a\n       \n    - \"127.0.0.1:8080:3000\"\n"},
             {"carriage returns alone break the lines", "services:\r  app:\r    image: x\r  db:\r    image: y",
              "services:\r  app:\r    image: x\r    ports: [\"127.0.0.1:8080:3000\"]\r  db:\r    image: y\r"},
             {"CR LF lines stay CR LF", "services:\r\n  app:\r\n    image: x\r\n",
              "services:\r\n  app:\r\n    image: x\r\n    ports: [\"127.0.0.1:8080:3000\"]\r\n"},
             {"list at its key's indentation", head + "    ports:\n    - \"8000\"\n    init: true\n",
              head + "    ports:\n    - \"8000\"\n    - \"127.0.0.1:8080:3000\"\n    init: true\n"},
             {"list at its key's indentation ending in an empty item", head + "    ports:\n    -\n",
              head + "    ports:\n    -\n    - \"127.0.0.1:8080:3000\"\n"},
             {"closing quote at the start of a line", head + "    command: \"run\n\"\n",
              head + "    command: \"run\n\"\n    ports: [\"127.0.0.1:8080:3000\"]\n"},
             {"anchor on an empty ports value names the new list", head + "    ports: &p\n    init: true\n",
              head + "    ports: &p [\"127.0.0.1:8080:3000\"]\n    init: true\n"},
             {"tag on a value left empty", head + "    labels:\n      !!map\n  db:\n    image: y\n",
              head + "    labels:\n      !!map\n    ports: [\"127.0.0.1:8080:3000\"]\n  db:\n    image: y\n"},
         }) {
        auto got = detect::PublishPort(c.in, "app", 8080, 3000);
        // Must be an ASSERT because the lines below dereference the result. The error is read only
        // on failure, as gtest evaluates streamed operands just then.
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.name;
        // The comparison above would accept a malformed expected text if the edit produced the
        // same one; parsing the result catches that.
        EXPECT_TRUE(detect::parseYAML(*got).has_value()) << c.name << " gave text that does not parse";
    }
    // clang-format on
}

// Invalid YAML is reported ahead of a missing service. Empty and comment-only texts count as
// invalid, while a valid document that is just a scalar gives "not found". The same answer covers
// services given as a list and a service whose value is not a mapping, such as "app: x".
TEST(PublishPort, Errors) {
    struct Case {
        // The service name is escaped inside the message, so a"b is reported as "a\"b".
        std::string in, service, want;
    };
    // The row ending in byte 0xA0 has a complete app service before the bad tail, so the text
    // after the service has to be valid as well. The last row differs from the empty ports value
    // in the success table: an empty value is filled with a list, but a scalar is refused.
    for (auto& c : std::vector<Case>{
             {"services: [\n", "app", "not valid YAML"},
             {"", "app", "not valid YAML"},
             {"# only a comment\n", "app", "not valid YAML"},
             {"a: b\n  c: d\n", "app", "not valid YAML"},
             {"services:\n  app:\n    image: x\n%\xa0", "app", "not valid YAML"},
             {"services:\n  app:\n    image: x\n", "web", "service \"web\" not found"},
             {"just text\n", "app", "service \"app\" not found"},
             {"services: [app]\n", "app", "service \"app\" not found"},
             {"services:\n  app: x\n", "app", "service \"app\" not found"},
             {"services:\n  \"a\\\"b\": x\n", "a\"b", "service \"a\\\"b\" not found"},
             {"services:\n  app:\n    ports: \"80:3000\"\n", "app", "service \"app\": ports is not a list"},
         }) {
        auto got = detect::PublishPort(c.in, c.service, 8080, 3000);
        // Stops the test if the edit succeeded, since error() below needs a failed result. These
        // rows have no name, so the input text identifies the row in a failure message.
        ASSERT_FALSE(got.has_value()) << c.in;
        EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
}

}  // namespace
