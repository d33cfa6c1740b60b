#include "adb_link.h"

#include <gtest/gtest.h>

namespace tapforge {
namespace {

TEST(AdbLink, ParsesTheThreeForms) {
  struct Case {
    const char* link;
    const char* server_host;
    int server_port;
    const char* serial;
    bool tcp;
    bool local_emulator;
  } cases[] = {
      {"Android:///127.0.0.1:5555", "127.0.0.1", 5037, "127.0.0.1:5555", true, true},
      {"Android:///localhost:16384", "127.0.0.1", 5037, "localhost:16384", true, true},
      {"Android:///R58M12ABCDE", "127.0.0.1", 5037, "R58M12ABCDE", false, false},
      {"Android:///emulator-5554", "127.0.0.1", 5037, "emulator-5554", false, true},
      {"Android:///192.168.1.7:5555", "127.0.0.1", 5037, "192.168.1.7:5555", true, false},
      {"Android://10.0.0.2:5038/R58M12ABCDE", "10.0.0.2", 5038, "R58M12ABCDE", false, false},
      {"Android://127.0.0.1:5037/127.0.0.1:16416?cap_method=x", "127.0.0.1", 5037, "127.0.0.1:16416", true, true},
  };
  unsetenv("ANDROID_ADB_SERVER_PORT");
  for (const auto& c : cases) {
    std::string error;
    auto link = parse_adb_link(c.link, &error);
    ASSERT_TRUE(link) << c.link << ": " << error;
    EXPECT_EQ(link->server_host, c.server_host) << c.link;
    EXPECT_EQ(link->server_port, c.server_port) << c.link;
    EXPECT_EQ(link->serial, c.serial) << c.link;
    EXPECT_EQ(link->tcp, c.tcp) << c.link;
    EXPECT_EQ(link->local_emulator(), c.local_emulator) << c.link;
  }
}

TEST(AdbLink, TheServerPortComesFromTheEnvironmentUnlessTheLinkNamesOne) {
  setenv("ANDROID_ADB_SERVER_PORT", "15037", 1);
  EXPECT_EQ(parse_adb_link("Android:///127.0.0.1:5555", nullptr)->server_port, 15037);
  EXPECT_EQ(parse_adb_link("Android://127.0.0.1:5040/X1", nullptr)->server_port, 5040);
  setenv("ANDROID_ADB_SERVER_PORT", "junk", 1);
  EXPECT_EQ(parse_adb_link("Android:///127.0.0.1:5555", nullptr)->server_port, 5037);
  unsetenv("ANDROID_ADB_SERVER_PORT");
}

TEST(AdbLink, RefusesWhatCouldEndARequestOrIsNoDevice) {
  for (const char* bad : {
           "Sim:///a.yaml",
           "Android:",
           "Android:///",
           "Android://127.0.0.1/X1",            // server without a port
           "Android://127.0.0.1:99999/X1",      // port out of range
           "Android:///127.0.0.1:",             // TCP serial without a port
           "Android:///host:transport-any",     // a request smuggled as a serial
           "Android:///X1;reboot",
           "Android:///X1 X2",
           "Android:///X1\n",
       }) {
    std::string error;
    EXPECT_FALSE(parse_adb_link(bad, &error)) << bad;
    EXPECT_NE(error.find("bad ADB link"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace tapforge
