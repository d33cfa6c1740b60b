#include "wda_answers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <opencv2/imgcodecs.hpp>

#include "mjpeg_stream.h"
#include "test_support.h"

namespace tapforge {
namespace {

std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string png(cv::Size size) {
  std::vector<uchar> buf;
  cv::imencode(".png", cv::Mat(size, CV_8UC3, cv::Scalar(1, 2, 3)), buf);
  return std::string(buf.begin(), buf.end());
}

TEST(WdaReply, EnvelopeOfAnswersAndErrorsAndWhatIsNone) {
  std::string why;
  auto ok = parse_reply(200, "{\n  \"value\" : {\"ready\": true},\n  \"sessionId\" : \"AB-12\", \"status\": 0\n}", &why);
  ASSERT_TRUE(ok) << why;
  EXPECT_TRUE(ok->ok());
  EXPECT_EQ(ok->session_id, "AB-12");
  EXPECT_EQ(ok->value["ready"], true);

  auto stale = parse_reply(
      404, R"({"value": {"error": "invalid session id", "message": "Session does not exist", "traceback": ""},
               "sessionId": null})", &why);
  ASSERT_TRUE(stale) << why;
  EXPECT_EQ(stale->error, "invalid session id");
  EXPECT_EQ(stale->session_id, "");
  EXPECT_EQ(stale->text(), "404 invalid session id: Session does not exist");

  struct Case {
    const char* body;
    const char* says;
  } bad[] = {
      {"", "an empty answer"},
      {" \r\n", "an empty answer"},
      {"<html>I-AM-ALIVE</html>", "not a JSON object"},
      {"[1, 2]", "not a JSON object"},
      {"{\"value\": ", "not a JSON object"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(parse_reply(200, c.body, &why)) << c.body;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.body << ": " << why;
  }
  // An answer nested a million deep costs no stack, parsed or thrown away.
  EXPECT_TRUE(parse_reply(200, "{\"value\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}", &why));
  EXPECT_FALSE(parse_reply(200, "{\"value\": " + std::string(1000000, '['), &why));
}

TEST(WdaScreenshot, Base64PngWithinTheLimitOnly) {
  for (const std::string& data : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                                  std::string("\x00\xff\x10\x80", 4)})
    EXPECT_EQ(decode_base64(base64(data)), data);
  EXPECT_EQ(decode_base64("YW\nJj"), "abc");
  for (const char* bad : {"YW*j", "YQ==YQ==", "Y", "YQ==="}) EXPECT_FALSE(decode_base64(bad)) << bad;

  std::string why;
  const std::string shot = png(cv::Size(120, 60));
  auto frame = decode_screenshot(base64(shot), SizeLimit{}, &why);
  ASSERT_TRUE(frame) << why;
  EXPECT_EQ(frame->size(), cv::Size(120, 60));
  // The server's failure path may send the raw capture, not a PNG.
  EXPECT_FALSE(decode_screenshot(base64("\xFF\xD8\xFF\xE0 not a png"), SizeLimit{}, &why));
  EXPECT_NE(why.find("not a PNG"), std::string::npos) << why;
  EXPECT_FALSE(decode_screenshot(base64(testing::LyingPng(60000, 60000)), SizeLimit{}, &why));
  EXPECT_NE(why.find("60000x60000"), std::string::npos) << why;
  EXPECT_FALSE(decode_screenshot(base64(shot), screen_frame_limit(40, 20), &why));
  EXPECT_FALSE(decode_screenshot(Json(42), SizeLimit{}, &why));
  EXPECT_FALSE(decode_screenshot(Json("!!!"), SizeLimit{}, &why));
}

TEST(WdaScale, FramePixelsOverWindowPointsEitherWayRound) {
  struct Case {
    cv::Size frame;
    std::pair<double, double> window;
    std::optional<double> scale;
  } cases[] = {
      {{2532, 1170}, {844, 390}, 3.0},
      {{1170, 2532}, {844, 390}, 3.0},   // a portrait frame of a landscape window
      {{1792, 828}, {896, 414}, 2.0},
      {{1920, 1080}, {736, 414}, 1920.0 / 736},  // a model whose frame is downsampled
      {{1000, 1000}, {844, 390}, std::nullopt},  // not a frame of that window
      {{844, 390}, {844, 390}, 1.0},
      {{8000, 3700}, {844, 390}, std::nullopt},  // past 4 pixels a point
  };
  for (const auto& c : cases) {
    std::string why;
    auto scale = frame_scale(c.frame, c.window, &why);
    ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.frame << " " << why;
    if (scale) {
      EXPECT_NEAR(*scale, *c.scale, 1e-9) << c.frame;
    }
  }
  std::string why;
  EXPECT_TRUE(window_points(Json{{"width", 844}, {"height", 390.5}}, &why));
  for (const Json& bad : {Json{{"width", 844}}, Json{{"width", 0}, {"height", 390}},
                          Json{{"width", 1e9}, {"height", 390}}, Json{{"width", "844"}, {"height", 390}}, Json(nullptr)})
    EXPECT_FALSE(window_points(bad, &why)) << bad;
}

// The shapes the server takes: one touch pointer, a move first, durations in ms.
TEST(WdaActions, TapsAndSwipesAsOneTouchPointer) {
  const Json tap = tap_actions(100.5, 200, 350);
  const Json& seq = tap["actions"][0];
  EXPECT_EQ(seq["type"], "pointer");
  EXPECT_EQ(seq["parameters"]["pointerType"], "touch");
  EXPECT_FALSE(seq["id"].get<std::string>().empty());
  EXPECT_EQ(seq["actions"], Json::parse(R"([{"type":"pointerMove","duration":0,"x":100.5,"y":200},
      {"type":"pointerDown","button":0},{"type":"pause","duration":350},{"type":"pointerUp","button":0}])"));
  EXPECT_EQ(swipe_actions(1, 2, 3, 4, 800)["actions"][0]["actions"],
            Json::parse(R"([{"type":"pointerMove","duration":0,"x":1,"y":2},{"type":"pointerDown","button":0},
      {"type":"pointerMove","duration":800,"x":3,"y":4},{"type":"pointerUp","button":0}])"));
  // Bytes from outside may be any bytes: their text never throws.
  EXPECT_NE(json_text(Json("a\xff")).find("a"), std::string::npos);
}

TEST(MultipartReader, SplitsPartsWithAndWithoutLengthFedInAnyPieces) {
  const std::string stream =
      "--BoundaryString\r\nContent-type: image/jpg\r\nContent-Length: 5\r\n\r\nAAAAA\r\n\r\n"
      "--BoundaryString\r\nContent-Type: image/jpeg\r\n\r\nBB\r\nB\r\n"
      "--BoundaryString\r\ncontent-length: 3\r\n\r\nCCC\r\n\r\n--BoundaryString\r\n";
  for (size_t piece : {size_t(1), size_t(7), stream.size()}) {
    MultipartReader reader(*multipart_boundary("multipart/x-mixed-replace; boundary=--BoundaryString"));
    std::vector<std::string> parts;
    int begun = 0;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece), [&] { ++begun; },
                              [&](std::string&& p) { parts.push_back(p); }))
          << reader.why();
    EXPECT_EQ(parts, (std::vector<std::string>{"AAAAA", "BB\r\nB", "CCC"})) << piece;
    EXPECT_EQ(begun, 3) << piece;  // the fourth part has no headers yet
  }
  EXPECT_EQ(multipart_boundary("multipart/x-mixed-replace;boundary=\"frame\""), "frame");
  EXPECT_FALSE(multipart_boundary("image/jpeg"));
  EXPECT_FALSE(multipart_boundary("multipart/x-mixed-replace"));
}

TEST(MultipartReader, BoundsWhatItHolds) {
  auto nothing = [] {};
  auto none = [](std::string&&) {};
  struct Case {
    std::string data;
    const char* says;
  } cases[] = {
      {std::string(2000, 'x'), "no part boundary"},
      {"--b\r\n" + std::string(9000, 'h'), "headers run past"},
      {"--b\r\nContent-Length: 5000\r\n\r\n", "a part of 5000 bytes"},
      {"--b\r\n\r\n" + std::string(2000, 'j'), "more than 1024 bytes"},
      {"--b--\r\n", "closed its last part"},
  };
  for (const auto& c : cases) {
    MultipartReader reader("--b", 1024);
    EXPECT_FALSE(reader.feed(c.data, nothing, none)) << c.says;
    EXPECT_NE(reader.why().find(c.says), std::string::npos) << reader.why();
    EXPECT_FALSE(reader.feed("--b\r\n\r\n", nothing, none));  // it stays broken
  }
}

}  // namespace
}  // namespace tapforge
