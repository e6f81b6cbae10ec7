#include "browser/render.h"

#include <stb/stb_image.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "live.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::HasMessage;
using testing::IsOk;

struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  // The colour at (x, y) as 0xRRGGBB.
  uint32_t at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

Png load(const std::string& path) {
  Png p;
  auto bytes = core::readFile(path);
  if (!bytes.ok()) return p;
  int comp = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                                            static_cast<int>(bytes->size()), &p.w, &p.h, &comp, 3);
  if (px) {
    p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(px);
  }
  return p;
}

using RenderTest = LiveBrowserTest;

// A tall page: a red box below the fold that runs off the right edge, a
// green strip that is 4 pixels high.
constexpr const char* kPage =
    "<style>body{margin:0;height:4000px;background:#fff}"
    "#box{position:absolute;left:100px;top:1500px;width:2000px;height:120.5px;background:#f00}"
    "#thin{position:absolute;left:0;top:10px;width:300px;height:4px;background:#0f0}</style>"
    "<div id=box></div><div id=thin></div>";

TEST_F(RenderTest, DesktopMobileAndACropOfATargetBelowTheFold) {
  page("/", kPage);
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  testing::TempDir out;
  auto images = CaptureDualViewports(*s, "#box", (out / "shots").string(), "  turn-1 ");
  ASSERT_THAT(images, IsOk());
  ASSERT_EQ(images->size(), 3u);
  const CapturedImage& desk = (*images)[0];
  const CapturedImage& mob = (*images)[1];
  const CapturedImage& crop = (*images)[2];
  EXPECT_EQ(desk.Viewport, "桌面端仿真 (1440×900 px)");
  EXPECT_EQ(mob.Viewport, "移动端仿真 (375×812 CSS px, 2x DPR 实际 750×1624 px)");
  EXPECT_EQ(crop.Viewport, "靶向视口裁切 (#box)");
  EXPECT_THAT(desk.Path, MatchesRegex(".*/shots/turn-1_desktop_[0-9]+\\.png"));
  EXPECT_EQ(desk.Path.substr(desk.Path.rfind('_')), mob.Path.substr(mob.Path.rfind('_')));
  Png d = load(desk.Path), m = load(mob.Path), c = load(crop.Path);
  EXPECT_EQ(std::make_pair(d.w, d.h), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(m.w, m.h), std::make_pair(750, 1624));
  EXPECT_EQ(std::make_pair(desk.Width, desk.Height), std::make_pair(int64_t{1440}, int64_t{900}));
  EXPECT_EQ(std::make_pair(mob.Width, mob.Height), std::make_pair(int64_t{750}, int64_t{1624}));
  // Clamped to the viewport on the right; fractions dropped.
  EXPECT_EQ(std::make_pair(crop.Width, crop.Height), std::make_pair(int64_t{1340}, int64_t{120}));
  ASSERT_GT(c.w, 0);
  // The crop shows the box itself, not what was at its viewport position
  // before scrolling.
  EXPECT_EQ(c.at(c.w / 2, c.h / 2), 0xff0000u);
  EXPECT_EQ(fs::status(desk.Path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(toJson(CapturedImage{"v", "", 0, 0, "e"}), R"({"viewport":"v","error":"e"})");
}

TEST_F(RenderTest, FailedCropsAreReportedBesideTheViewports) {
  page("/", kPage);
  testing::TempDir out;
  {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
    auto thin = CaptureDualViewports(*s, "#thin", out.path().string(), "");
    ASSERT_THAT(thin, IsOk());
    ASSERT_EQ(thin->size(), 3u);
    EXPECT_THAT((*thin)[0].Path, MatchesRegex(".*/desktop_[0-9]+\\.png"));
    EXPECT_EQ((*thin)[2].Path, "");
    EXPECT_EQ((*thin)[2].Error, "目标元素在视口内可见面积过小 (<5px)");
  }

  // Never matches: the crop waits out the session, the viewports stand.
  // A session of its own, so the viewports have its whole time even on a
  // busy machine.
  auto s = open(12s);
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  auto none = CaptureDualViewports(*s, "#nothing", out.path().string(), "");
  ASSERT_THAT(none, IsOk());
  ASSERT_EQ(none->size(), 3u);
  EXPECT_NE((*none)[0].Path, "");
  EXPECT_THAT((*none)[2].Error, HasSubstr("deadline"));

  // Both viewports failing fails the call.
  s->Close();
  EXPECT_THAT(CaptureDualViewports(*s, "#box", out.path().string(), ""),
              HasMessage("双端受控截图均失败: 桌面端截图失败: 无有效 Target 上下文\n移动端截图失败: 无有效 Target 上下文"));
}

}  // namespace
}  // namespace tevako::browser
