#include "ui_driver.h"

#include <gtest/gtest.h>

#include "device.h"
#include "faulty_backend.h"
#include "frame_test_support.h"
#include "test_support.h"

namespace tapforge {
namespace {

// A device whose window dump is whatever the test says, and which keeps its taps.
class DumpingBackend : public testing::FrameBackend {
 public:
  explicit DumpingBackend(std::string type = "android", bool dumps = true)
      : FrameBackend(cv::Mat(960, 540, CV_8UC3, cv::Scalar(0, 0, 0)), std::move(type)), dumps_(dumps) {}
  std::optional<std::string> ui_hierarchy() override {
    ++dumps_asked;
    return answer;
  }
  bool dumps_ui() const override { return dumps_; }
  bool tap(int x, int y, double) override {
    taps.emplace_back(x, y);
    return true;
  }
  std::optional<std::string> answer;
  std::vector<std::pair<int, int>> taps;
  int dumps_asked = 0;

 private:
  bool dumps_;
};

const std::string kHead = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>";

std::string node(const std::string& text, const std::string& id, const std::string& bounds,
                 const std::string& inner = "") {
  return "<node index=\"0\" text=\"" + text + "\" resource-id=\"" + id +
         "\" class=\"android.widget.TextView\" package=\"com.example\" content-desc=\"\" checkable=\"false\" "
         "checked=\"false\" clickable=\"true\" enabled=\"true\" focusable=\"true\" focused=\"false\" "
         "scrollable=\"false\" long-clickable=\"false\" password=\"false\" selected=\"false\" bounds=\"" +
         bounds + "\"" + (inner.empty() ? " />" : ">" + inner + "</node>");
}

std::string window(int rotation, const std::string& nodes) {
  return kHead + "<hierarchy rotation=\"" + std::to_string(rotation) + "\">" +
         node("", "", "[0,0][540,960]", nodes) + "</hierarchy>";
}

class UiDriverTest : public ::testing::Test {
 protected:
  UiDriverTest() {
    auto b = std::make_unique<DumpingBackend>();
    backend_ = b.get();
    device_ = std::make_unique<deviceOB>(0, 1, "Fake:///0", std::move(b));
    driver_ = make_ui_driver(device_.get(), &why_);
  }
  // The first node of the selection clicked on a dump: the tap, or nothing.
  std::optional<std::pair<int, int>> click(const std::string& xml, bool by_id, const std::string& key) {
    backend_->answer = xml;
    backend_->taps.clear();
    UiDump d = driver_->dump();
    if (!driver_->click(by_id ? d.by_id(key) : d.by_text(key))) return std::nullopt;
    EXPECT_EQ(backend_->taps.size(), 1u);
    return backend_->taps.back();
  }

  testing::LogCapture log_;
  testing::ManualClockScope clock_;
  DumpingBackend* backend_ = nullptr;
  std::unique_ptr<deviceOB> device_;
  std::string why_;
  std::unique_ptr<UiDriver> driver_;
};

TEST_F(UiDriverTest, SelectsByExactTextOrIdAndClicksTheFirstNodesCentre) {
  ASSERT_TRUE(driver_) << why_;
  const std::string two = window(0, node("首页", "app:id/home", "[0,900][108,960]") +
                                       node("推荐", "app:id/tab", "[100,40][200,80]") +
                                       node("推荐", "app:id/tab", "[300,40][400,80]"));
  struct Case {
    const char* what;
    std::string xml;
    bool by_id;
    std::string key;
    std::optional<std::pair<int, int>> tap;
  } cases[] = {
      {"by text", two, false, "首页", std::pair{54, 930}},
      {"by id, the first of two", two, true, "app:id/tab", std::pair{150, 60}},
      {"text must match whole", two, false, "首", std::nullopt},
      {"id must match whole", two, true, "app:id/ta", std::nullopt},
      {"a text is no id", two, true, "首页", std::nullopt},
      {"escaped Chinese and entities",
       window(0, node("&#25105;&amp;&lt;我&gt;", "", "[10,10][20,30]")), false, "我&<我>", std::pair{15, 20}},
      {"nested nodes are found", window(0, node("外", "", "[0,0][10,10]", node("里", "", "[4,4][8,8]"))), false,
       "里", std::pair{6, 6}},
      {"empty bounds cannot be clicked", window(0, node("空", "", "[5,5][5,5]")), false, "空", std::nullopt},
      {"bounds that are not [l,t][r,b]", window(0, node("坏", "", "5,5,9,9")), false, "坏", std::nullopt},
      {"a turned display: bounds as they stand", window(1, node("横", "", "[900,500][960,540]")), false, "横",
       std::pair{930, 520}},
  };
  for (const auto& c : cases) EXPECT_EQ(click(c.xml, c.by_id, c.key), c.tap) << c.what;

  backend_->answer = window(3, "");
  EXPECT_EQ(driver_->dump().rotation, 3);
}

// An animated screen (the device's idle error), no answer, nothing written,
// or a half file: each a miss, said once per kind however often it comes.
TEST_F(UiDriverTest, AFailedEmptyOrBrokenDumpIsAMissSaidOncePerKind) {
  ASSERT_TRUE(driver_) << why_;
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    const char* said;
  } cases[] = {
      {"no answer", std::nullopt, "获取UI层次失败"},
      {"nothing written", std::string(" \n"), "UI层次为空"},
      {"the idle error", std::string("ERROR: could not get idle state."), "UI层次无法解析"},
      {"cut short", window(0, node("首页", "", "[0,0][9,9]")).substr(0, 120), "UI层次无法解析"},
      {"XML of something else", kHead + "<html><node text=\"首页\" bounds=\"[0,0][9,9]\"/></html>", "无法解析"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) {
      backend_->answer = c.answer;
      UiDump d = driver_->dump();
      EXPECT_TRUE(d.nodes.empty()) << c.what;
      EXPECT_FALSE(driver_->click(d.by_text("首页"))) << c.what;
    }
    EXPECT_TRUE(log_.has(c.said)) << c.what << "\n" << log_.text();
  }
  EXPECT_TRUE(backend_->taps.empty());
  EXPECT_EQ(backend_->dumps_asked, 15);  // one dump per query
  const std::string text = log_.text();
  for (const char* once : {"获取UI层次失败", "UI层次为空", "UI层次无法解析"})
    EXPECT_EQ(text.find(once), text.rfind(once)) << once;
}

TEST(UiDriverMaking, OnlyAnAndroidDeviceThatDumpsGetsADriver) {
  testing::LogCapture log;
  testing::ManualClockScope clock;
  struct Case {
    const char* type;
    bool dumps;
    bool driver;
  } cases[] = {{"android", true, true}, {"ios", true, false}, {"android", false, false}};
  for (const auto& c : cases) {
    deviceOB device(0, 1, "Fake:///0", std::make_unique<FaultyBackend>(std::make_unique<DumpingBackend>(c.type, c.dumps)));
    std::string why;
    EXPECT_EQ(make_ui_driver(&device, &why) != nullptr, c.driver) << c.type << " " << c.dumps;
    EXPECT_EQ(why.empty(), c.driver) << why;
  }
}

}  // namespace
}  // namespace tapforge
