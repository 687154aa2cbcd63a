#include <gtest/gtest.h>

#include "keelpost/client.hpp"

namespace {

TEST(APIURL, Table) {
    struct Case {
        const char* typed;
        const char* want;
    };
    const Case cases[] = {
        {"panel.example.com", "https://panel.example.com/api/v1"},
        {"  https://panel.example.com/  ", "https://panel.example.com/api/v1"},
        {"\xc2\xa0panel.example.com\xe3\x80\x80", "https://panel.example.com/api/v1"},
        {"https://panel.example.com/api/v1/", "https://panel.example.com/api/v1"},
        {"https://panel.example.com/api/v1///", "https://panel.example.com/api/v1"},
        {"https://panel.example.com/api", "https://panel.example.com/api/v1"},
        {"https://panel.example.com/panel", "https://panel.example.com/api/v1"},
        {"https://panel.example.com/x/api/v1", "https://panel.example.com/x/api/v1"},
        {"http://10.0.0.5:8080", "http://10.0.0.5:8080/api/v1"},
        {"localhost:3000", "https://localhost:3000/api/v1"},
        {"[::1]:8443", "https://[::1]:8443/api/v1"},
        {"HTTPS://Panel.Example.com", "https://Panel.Example.com/api/v1"},
        {"https://panel.example.com?team=7", "https://panel.example.com/api/v1?team=7"},
        {"https://panel.example.com/api/v1#top", "https://panel.example.com/api/v1#top"},
        {"https://me:p%40ss@panel.example.com", "https://me:p%40ss@panel.example.com/api/v1"},
        {"https://panel.example.com/a b/api/v1", "https://panel.example.com/a%20b/api/v1"},
        {"https://panel.example.com/ap%69/v1", "https://panel.example.com/ap%69/v1"},
        {"ftp://files.example.com", "ftp://files.example.com/api/v1"},
        {"", ""},
        {"   ", ""},
        {"///", ""},
        {"https:///panel", ""},
        {"https://panel.example.com:port", ""},
        {"https://pa nel.example.com", ""},
        {"https://panel.example.com/%zz", ""},
        {"panel.example.com/a\tb", ""},
        {"://panel.example.com", ""},
        {"mailto:ops@example.com", "https://mailto:ops@example.com/api/v1"},
    };
    for (auto& c : cases) EXPECT_EQ(keelpost::APIURL(c.typed), c.want) << "typed: " << c.typed;
}

TEST(PanelURL, DropsOnlyAFinalAPIPath) {
    struct Case {
        const char* url;
        const char* want;
    };
    const Case cases[] = {
        {"https://panel.example.com/api/v1", "https://panel.example.com"},
        {"https://panel.example.com/x/api/v1", "https://panel.example.com/x"},
        {"https://panel.example.com/api/v1/", "https://panel.example.com/api/v1/"},
        {"https://panel.example.com", "https://panel.example.com"},
        {"/api/v1", ""},
    };
    for (auto& c : cases) EXPECT_EQ(keelpost::Client(c.url, "t", "0.1.0").PanelURL(), c.want) << c.url;
}

}  // namespace

TEST(RedactedURL, HidesOnlyThePassword) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"https://ada:s3cret@panel.example.com/api/v1", "https://ada:***@panel.example.com/api/v1"},
        {"https://ada@panel.example.com", "https://ada@panel.example.com"},
        {"https://panel.example.com/a@b:c", "https://panel.example.com/a@b:c"},
        {"http://u:p:q@h:8080?x=@", "http://u:***@h:8080?x=@"},
        {"panel.example.com", "panel.example.com"},
    };
    for (auto& c : cases) EXPECT_EQ(keelpost::redactedURL(c.in), c.want) << c.in;
}
