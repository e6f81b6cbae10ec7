/*
 * Checks the parts of visitor alerts that need no screen: how often an alert may show, how its
 * text is shortened, and what the tray shows for an unread count. Time is a variable the tests
 * move by hand, and the icons are decoded from PNG bytes to look at single pixels.
 */
#include "reception/alerts.h"

#include <stb/stb_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::reception {
namespace {

using namespace std::chrono_literals;

TEST(AlertGate, OneKeyAlertsAtMostOncePer3Seconds) {
  std::chrono::steady_clock::time_point t{};
  // The gate's clock reads t by reference, so adding to t is all it takes for time to pass.
  AlertGate gate([&] { return t; });
  EXPECT_TRUE(gate.shouldAlert("im:a"));
  t += 1s;
  EXPECT_FALSE(gate.shouldAlert("im:a"));
  t += 1s;
  EXPECT_FALSE(gate.shouldAlert("im:a"));  // the shown alert's moment stays
  t += 1500ms;                             // 3.5 s after the first
  EXPECT_TRUE(gate.shouldAlert("im:a"));
  t += 2999ms;
  EXPECT_FALSE(gate.shouldAlert("im:a"));
  // Exactly 3000 ms after the last shown alert is enough; 2999 ms was not.
  t += 1ms;
  EXPECT_TRUE(gate.shouldAlert("im:a"));
}

TEST(AlertGate, OnlyTheLastKeyCounts) {
  std::chrono::steady_clock::time_point t{};
  AlertGate gate([&] { return t; });
  EXPECT_TRUE(gate.shouldAlert("im:a"));
  EXPECT_TRUE(gate.shouldAlert("im:b"));
  // No time passes here, yet "im:a" alerts again because "im:b" replaced it as the remembered key.
  // The empty key is never held back, even twice in a row.
  EXPECT_TRUE(gate.shouldAlert("im:a"));
  EXPECT_TRUE(gate.shouldAlert(""));
  EXPECT_TRUE(gate.shouldAlert(""));
}

TEST(AlertText, IsShortenedToOneLine) {
  const std::string han100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "字";
    return s;
  }();
  std::string han80;
  for (int i = 0; i < 80; ++i) han80 += "字";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {han100, han80 + "…"},
      {han80, han80},
      {"  \n \n ", "发来一条新消息"},
      {"", "发来一条新消息"},
      {"a\nb\r\nc", "a b\r c"},
      {"\n hi \n", "hi"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortenAlertText(c.in), c.want) << c.in;
}

TEST(Tray, StatesFollowTheUnreadTotal) {
  auto s = trayState(3);
  EXPECT_TRUE(s.unread);
  EXPECT_EQ(s.title, "3");
  EXPECT_EQ(s.tooltip, "管理运营端 · 官网接待未读 3");
  // A negative total is treated like zero.
  for (int64_t n : {0, -1}) {
    s = trayState(n);
    EXPECT_FALSE(s.unread);
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.tooltip, "管理运营端");
  }
}

struct Pixel {
  int r, g, b, a;
};

Pixel at(const std::string& png, int x, int y) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int>(png.size()), &w, &h, &n, 4);
  EXPECT_NE(px, nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  // Four bytes per pixel, row by row: (104, 24) starts at (24 × 128 + 104) × 4 = 12704.
  const unsigned char* p = px + (y * w + x) * 4;
  Pixel out{p[0], p[1], p[2], p[3]};
  stbi_image_free(px);
  return out;
}

TEST(Tray, TheUnreadIconHasARedDotUpperRight) {
  const Pixel normal = at(trayIconNormal(), 104, 24);
  const Pixel unread = at(trayIconUnread(), 104, 24);
  EXPECT_GT(unread.r, 200);
  EXPECT_LT(unread.g, 80);
  EXPECT_LT(normal.r, 100);  // the emblem's blue there
  // Elsewhere the two are the same image.
  const Pixel a = at(trayIconNormal(), 30, 100), b = at(trayIconUnread(), 30, 100);
  EXPECT_EQ(std::tie(a.r, a.g, a.b, a.a), std::tie(b.r, b.g, b.b, b.a));
  EXPECT_EQ(at(trayIconNormal(), 0, 0).a, 0);  // rounded corners are clear
}

}  // namespace
}  // namespace tevako::reception
