#include "wda_link.h"

#include <gtest/gtest.h>

namespace tapforge {
namespace {

TEST(WdaLink, ParsesHostAndPort) {
  struct Case {
    const char* link;
    const char* host;
    int port;
  } cases[] = {
      {"iOS:///http://127.0.0.1:8100", "127.0.0.1", 8100},
      {"iOS:///http://192.168.1.23:8200/", "192.168.1.23", 8200},
      {"iOS:///http://iphone.local", "iphone.local", 8100},
  };
  for (const auto& c : cases) {
    std::string error;
    auto link = parse_wda_link(c.link, &error);
    ASSERT_TRUE(link) << c.link << ": " << error;
    EXPECT_EQ(link->host, c.host) << c.link;
    EXPECT_EQ(link->port, c.port) << c.link;
  }
  EXPECT_EQ(parse_wda_link("iOS:///http://LocalHost:8100", nullptr)->identity(),
            parse_wda_link("iOS:///http://127.0.0.1:8100", nullptr)->identity());
}

TEST(WdaLink, RefusesWhatIsNotAnAgentAddress) {
  for (const char* bad : {
           "iOS:///127.0.0.1:8100",                 // no http://
           "iOS://http://127.0.0.1:8100",           // two slashes
           "iOS:///https://127.0.0.1:8100",
           "iOS:///http://127.0.0.1:0",
           "iOS:///http://127.0.0.1:65536",
           "iOS:///http://127.0.0.1:8100/status",   // a path would change every request
           "iOS:///http://user@127.0.0.1:8100",
           "iOS:///http://127.0.0.1:8100?x=1",
           "iOS:///http://",
           "iOS:///http://host name:8100",
       }) {
    std::string error;
    EXPECT_FALSE(parse_wda_link(bad, &error)) << bad;
    EXPECT_NE(error.find("iOS:///http://HOST:PORT"), std::string::npos) << bad << ": " << error;
  }
}

}  // namespace
}  // namespace tapforge
