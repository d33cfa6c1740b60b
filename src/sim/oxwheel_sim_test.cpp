// The toolkit's screen operations against the in-process simulated device:
// touches land where the element is, position records are stored and reused,
// and deleting a record forces a new search; looks share a frame until
// something is done to the device.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app.h"
#include "faulty_backend.h"
#include "files.h"
#include "oxwheel.h"
#include "settings.h"
#include "sim_backend.h"
#include "template_set.h"
#include "test_support.h"
#include "trace.h"

namespace kelvane::sim {
namespace {

using tapforge::OxWheel;
using tapforge::Pixel;
using tapforge::TemplateRef;

const char* kScenario = R"(
device: {resolution: [1280, 720]}
apps: {com.tencent.tmgp.sgame: {start: 大厅}}
templates: {size: [80, 40]}
screens:
  大厅:
    show:
      - {image: tpl1000000000001.png, at: [0.2, 0.1]}
      - {image: tpl1000000000002.png, at: [-0.3, -0.15]}
    touch:
      - {on: tpl1000000000002.png, from: 3, go: 房间}
  房间:
    show: [{image: tpl1000000000003.png, at: [0.0, 0.2]}]
)";

class OxWheelSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_sim_backend();
    std::string scenario = dir_.file("s.yaml");
    ASSERT_TRUE(tapforge::write_file_atomic(scenario, kScenario));
    std::string error;
    auto s = load_scenario(scenario, &error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(write_templates(*s, dir_.file("tpl"), &error)) << error;
    tapforge::Settings::figdirs = {dir_.file("tpl")};
    tapforge::clear_template_images();
    std::string link = "Sim://" + scenario + "?device=d&trace=" + trace_path();
    auto backend = tapforge::make_backend(link, &error);
    ASSERT_TRUE(backend) << error;
    auto counting = std::make_unique<tapforge::FaultyBackend>(std::move(backend));
    counter_ = counting.get();
    device_ = std::make_unique<tapforge::deviceOB>(0, 1, link, std::move(counting));
    ASSERT_TRUE(device_->start_app("com.tencent.tmgp.sgame"));
    tool_ = std::make_unique<OxWheel>(dir_.file("dict.yaml"), 0, 1, device_.get());
  }
  void TearDown() override {
    forget_sim_devices();
    tapforge::Settings::figdirs.clear();
    tapforge::clear_template_images();
  }

  std::string trace_path() const { return dir_.file("trace.jsonl"); }
  std::vector<Pixel> touches() const {
    std::vector<Pixel> out;
    for (const auto& e : read_trace(trace_path()))
      if (e.kind == "touch") out.push_back({*e.number("x"), *e.number("y")});
    return out;
  }
  static Pixel at(double x, double y) { return {640 + x * 1280, 360 + y * 1280}; }
  static void expect_near(Pixel got, Pixel want, double tolerance) {
    EXPECT_LE(std::abs(got.first - want.first), tolerance) << got.first << " vs " << want.first;
    EXPECT_LE(std::abs(got.second - want.second), tolerance) << got.second << " vs " << want.second;
  }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  std::unique_ptr<tapforge::deviceOB> device_;
  std::unique_ptr<OxWheel> tool_;
  tapforge::FaultyBackend* counter_ = nullptr;
};

TEST_F(OxWheelSimTest, TouchesLandOnTheElementAtItsTargetPoint) {
  auto centre = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1});
  auto corner = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1}, {960, 540}, 0.7, 1);
  ASSERT_TRUE(tool_->existsTHENtouch(centre));
  ASSERT_TRUE(tool_->existsTHENtouch(corner));
  auto t = touches();
  ASSERT_EQ(t.size(), 2u);
  expect_near(t[0], at(0.2, 0.1), 2);
  // The grid's points run over the match from corner to corner: point 1 is
  // the top-left corner of the 80x40 box, drawn 1280/960 times larger.
  double w = 80 * 1280 / 960.0, h = 40 * 1280 / 960.0;
  expect_near(t[1], {at(0.2, 0.1).first - w / 2, at(0.2, 0.1).second - h / 2}, 3);
  // An element that is not on this screen is not touched.
  EXPECT_FALSE(tool_->existsTHENtouch(tapforge::make_template("tpl1000000000003.png", {0.0, 0.2})));
  EXPECT_EQ(touches().size(), 2u);
}

TEST_F(OxWheelSimTest, RecordsAreStoredReusedAndDeletingOneForcesASearch) {
  auto absent = tapforge::make_template("tpl1000000000003.png", {0.0, 0.2});
  auto present = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1});
  ASSERT_TRUE(tool_->existsTHENtouch(present, "大厅.按钮", true));
  auto stored = tool_->stored_pos("大厅.按钮");
  ASSERT_TRUE(stored);
  expect_near(*stored, at(0.2, 0.1), 2);

  // With the record present the stored point is touched without a search,
  // even for a template that does not show.
  int shots = counter_->screenshots();
  ASSERT_TRUE(tool_->existsTHENtouch(absent, "大厅.按钮", true));
  EXPECT_EQ(counter_->screenshots(), shots);
  expect_near(touches().back(), *stored, 0.5);

  // Without it the template is searched for again, and not found.
  tool_->var_dict.erase("大厅.按钮");
  EXPECT_FALSE(tool_->existsTHENtouch(absent, "大厅.按钮", true));
  EXPECT_FALSE(tool_->stored_pos("大厅.按钮"));

  // A computed position is stored as well and reused from the dictionary file.
  ASSERT_TRUE(tool_->touch_record_pos({-0.48, -0.249}, {960, 540}, "左上返回", true));
  ASSERT_TRUE(tool_->save_dict());
  OxWheel again(dir_.file("dict.yaml"), 0, 1, device_.get());
  ASSERT_TRUE(again.stored_pos("左上返回"));
  expect_near(*again.stored_pos("左上返回"), at(-0.48, -0.249), 0.5);
}

TEST_F(OxWheelSimTest, AnyOfTakesOneScreenshotAndPutsTheFoundFirst) {
  auto a = tapforge::make_template("tpl1000000000003.png", {0.0, 0.2});
  auto b = tapforge::make_template("tpl1000000000009.png", {0.1, 0.1});  // no such image
  auto c = tapforge::make_template("tpl1000000000002.png", {-0.3, -0.15});
  int shots = counter_->screenshots();
  auto [found, list] = tool_->存在任一张图({a, b, c}, "任一", true);
  EXPECT_EQ(counter_->screenshots(), shots + 1);
  ASSERT_TRUE(found);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], c);  // the same object, moved to the front
  EXPECT_EQ(list[1], a);
  ASSERT_TRUE(tool_->stored_pos("任一"));
  expect_near(*tool_->stored_pos("任一"), at(-0.3, -0.15), 2);
  auto [none, same] = tool_->存在任一张图({a, b}, "", false);
  EXPECT_FALSE(none);
  EXPECT_EQ(same[0], a);
  EXPECT_EQ(tool_->uniq_Template_array({a, c, a, tapforge::make_template("tpl1000000000002.png", {-0.3, -0.15})}).size(), 2u);
}

TEST_F(OxWheelSimTest, LoopTouchTouchesWhileTheElementShows) {
  // The third hit of this element leaves the screen, so the loop stops there.
  auto t = tapforge::make_template("tpl1000000000002.png", {-0.3, -0.15});
  EXPECT_TRUE(tool_->LoopTouch(t, "", 10));
  EXPECT_EQ(touches().size(), 3u);
  EXPECT_FALSE(tool_->LoopTouch(t, "", 10));
}

// Two looks with something between them: how many screenshots they took.
TEST_F(OxWheelSimTest, LooksShareAFrameUntilTheDeviceIsActedOn) {
  const std::string game = "com.tencent.tmgp.sgame";
  tapforge::appOB app(game, true, device_.get());
  auto shown = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1});
  const Pixel empty = at(0.0, 0.25);  // no rule there: the screen stays as it is
  struct Case {
    const char* between;
    std::function<void()> act;
    int screenshots;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, 1},
      {"a wait shorter than the age", [&] { clock_.clock().advance(0.9); }, 1},
      {"the same app still in front", [&] { device_->front_app(); }, 1},
      {"a wait of the age", [&] { clock_.clock().advance(1); }, 2},
      {"a touch", [&] { tool_->touch(empty); }, 2},
      {"a held touch", [&] { tool_->touch(empty, 1, 0.3); }, 2},
      {"a swipe", [&] { tool_->swipe(empty, {0.1, 0}); }, 2},
      {"the app opened", [&] { app.打开APP(); }, 2},
      {"the app closed", [&] { app.关闭APP(); }, 2},
      {"another app found in front", [&] {
         device_->backend()->stop_app(game);  // behind the device's back, as a crash is
         device_->front_app();
         device_->backend()->start_app(game);
       }, 2},
      {"a reconnect (its own screenshot serves the look after it)", [&] { device_->连接设备(0, 0); }, 2},
      {"a device found not answering", [&] {
         counter_->drop_after(0);
         device_->connect_status();
         counter_->restore();
       }, 2},
      {"a reboot", [&] { device_->重启设备(); }, 2},
  };
  for (const auto& c : cases) {
    if (!device_->connect_status()) clock_.clock().advance(31);  // back from a reboot
    if (device_->front_app() != game) app.打开APP();
    device_->front_app();
    device_->drop_frame();
    const int before = counter_->screenshots();
    EXPECT_TRUE(tool_->exists(shown)) << c.between;
    c.act();
    tool_->exists(shown);
    EXPECT_EQ(counter_->screenshots() - before, c.screenshots) << c.between;
  }

  // With the age at 0 every look takes its own.
  const double age = tapforge::Settings::frame_max_age;
  tapforge::Settings::frame_max_age = 0;
  const int before = counter_->screenshots();
  tool_->exists(shown);
  tool_->存在任一张图({shown});
  EXPECT_EQ(counter_->screenshots() - before, 2);
  tapforge::Settings::frame_max_age = age;
}

TEST_F(OxWheelSimTest, ALookAfterATouchSeesWhatTheTouchDid) {
  auto lobby = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1});
  auto room = tapforge::make_template("tpl1000000000003.png", {0.0, 0.2});
  auto door = tapforge::make_template("tpl1000000000002.png", {-0.3, -0.15});
  ASSERT_TRUE(tool_->exists(lobby));
  const double taken = device_->last_screenshot;
  for (int i = 0; i < 3; ++i) tool_->touch(at(-0.3, -0.15));  // the third opens the room
  EXPECT_FALSE(tool_->exists(lobby));
  EXPECT_TRUE(tool_->exists(room));
  EXPECT_FALSE(tool_->existsTHENtouch(door));
  EXPECT_GE(device_->last_screenshot, taken);
  // The kept frame is the one last looked at, and its time is its capture's.
  clock_.clock().advance(0.5);
  const double captured = device_->last_screenshot;
  EXPECT_TRUE(tool_->exists(room));
  EXPECT_EQ(device_->last_screenshot, captured);
  ASSERT_TRUE(device_->last_frame());
  EXPECT_EQ(device_->last_frame()->size(), cv::Size(1280, 720));
}

TEST_F(OxWheelSimTest, AFailedScreenshotIsNeverKeptNorAnsweredFromAnOlderFrame) {
  auto shown = tapforge::make_template("tpl1000000000001.png", {0.2, 0.1});
  ASSERT_TRUE(tool_->exists(shown));
  auto kept = device_->last_frame();
  tool_->touch(at(0.0, 0.25));
  // The screenshot after the touch fails: the look finds nothing rather
  // than the frame from before the touch, and the next look tries again.
  counter_->fail_next_screenshots(1);
  int before = counter_->screenshots();
  EXPECT_FALSE(tool_->exists(shown));
  EXPECT_TRUE(tool_->存在任一张图({shown}).first);
  EXPECT_EQ(counter_->screenshots() - before, 2);
  EXPECT_NE(device_->last_frame(), kept);

  // A first look that fails keeps nothing either.
  device_->drop_frame();
  counter_->fail_next_screenshots(1);
  before = counter_->screenshots();
  EXPECT_FALSE(tool_->exists(shown));
  EXPECT_TRUE(tool_->exists(shown));
  EXPECT_TRUE(tool_->exists(shown));
  EXPECT_EQ(counter_->screenshots() - before, 2);
}

}  // namespace
}  // namespace kelvane::sim
