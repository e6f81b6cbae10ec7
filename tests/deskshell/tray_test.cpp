// The tray and the desktop notices, seen from the session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "bus_peer.h"
#include "deskshell/notice.h"
#include "deskshell/tray.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace tevako::deskshell {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// A 128 × 128 PNG of one colour.
std::string solidPng(unsigned char r, unsigned char g, unsigned char b) {
  // Four bytes a pixel in the order R, G, B, A; alpha is always 255, so the expected first pixels
  // below all start with 0xff.
  std::vector<unsigned char> px(128 * 128 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  std::string out;
  // The writer hands its output to this callback, which appends to `out` through the context
  // pointer, so the result is right however many pieces it comes in. The last argument is the
  // length of a row in bytes.
  stbi_write_png_to_func([](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  }, &out, 128, 128, 4, px.data(), 128 * 4);
  return out;
}

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = testing::busMissing();
    if (!why.empty()) GTEST_SKIP() << "no session bus could be started: " << why;
  }
};

class TrayTest : public BusTest {};

TEST_F(TrayTest, PublishesItsLookAndMenuAndFollowsChanges) {
  BusPeer peer(/*watcher=*/true, /*notifications=*/false);
  std::atomic<int> activated{0}, shown{0};
  // Declared before start() is called because the quit entry captures it by reference: the handler
  // reads the pointer only when clicked, after the assignment below.
  std::unique_ptr<Tray> tray;
  tray = Tray::start({.id = "tevako",
                      .look = {solidPng(255, 0, 0), "", "管理运营端"},
                      .onActivate = [&] { ++activated; },
                      .entries = {{"显示主界面", "打开窗口", [&] { ++shown; }},
                                  {"退出", "结束程序", [&] { tray->stop(); }}}});
  ASSERT_TRUE(peer.waitFor([&] { return !peer.registered().empty(); }));
  std::string service = peer.registered().front();
  EXPECT_THAT(service, StartsWith("org.kde.StatusNotifierItem-"));

  SeenTray s = trayLook(peer, service);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.tooltip, "管理运营端");
  EXPECT_EQ(s.width, 128);
  EXPECT_EQ(s.height, 128);
  // The pixel reads as 0xAARRGGBB: opaque red here, and opaque blue (0xff0000ff) after the look
  // changes.
  EXPECT_EQ(s.firstPixel, 0xffff0000u);

  std::vector<std::string> hints;
  EXPECT_THAT(trayMenu(peer, service, &hints), ElementsAre("显示主界面", "退出"));
  EXPECT_THAT(hints, ElementsAre("打开窗口", "结束程序"));

  GVariant* r = peer.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  EXPECT_TRUE(peer.waitFor([&] { return activated == 1; }));
  // Entries are clicked by number, counting from 1 in the order given to start(): 1 shows the
  // window and 2 quits.
  trayClick(peer, service, 1);
  EXPECT_TRUE(peer.waitFor([&] { return shown == 1; }));

  tray->setLook({solidPng(0, 0, 255), "3", "管理运营端 · 官网接待未读 3"});
  // Each of the three signals must have been seen exactly once, so a signal sent twice for one
  // setLook would fail as surely as a missing one.
  EXPECT_TRUE(peer.waitFor([&] {
    auto sig = peer.signals();
    return std::count(sig.begin(), sig.end(), "NewIcon") == 1 && std::count(sig.begin(), sig.end(), "NewTitle") == 1 &&
           std::count(sig.begin(), sig.end(), "NewToolTip") == 1;
  }));
  s = trayLook(peer, service);
  EXPECT_EQ(s.title, "3");
  EXPECT_EQ(s.tooltip, "管理运营端 · 官网接待未读 3");
  EXPECT_EQ(s.firstPixel, 0xff0000ffu);

  // The quit entry ends the tray from its own handler; the icon leaves the bus.
  trayClick(peer, service, 2);
  // Clicked again at once, so this click may find the tray already stopping or its service gone.
  trayClick(peer, service, 2);
  EXPECT_TRUE(peer.waitFor([&] { return !peer.hasOwner(service); }));
  tray.reset();
}

TEST_F(TrayTest, RegistersWithATrayThatAppearsLater) {
  // No watcher is on the bus yet, so start() must still return a usable tray. It registers once
  // the peer below appears, and the title "1" shows that it then publishes the latest look, not
  // the first.
  auto tray = Tray::start({.id = "tevako", .look = {solidPng(0, 255, 0), "", "管理运营端"}, .onActivate = {}, .entries = {}});
  tray->setLook({solidPng(0, 255, 0), "1", "x"});  // before anything is up: kept for later
  BusPeer peer(/*watcher=*/true, /*notifications=*/false);
  ASSERT_TRUE(peer.waitFor([&] { return !peer.registered().empty(); }));
  SeenTray s = trayLook(peer, peer.registered().front());
  EXPECT_EQ(s.title, "1");
  EXPECT_EQ(s.firstPixel, 0xff00ff00u);
}

// PATH holds only the named programs (links to the real ones), for the
// lifetime of the object.
class OnlyPrograms {
 public:
  // dir_ is ready before this body runs, so the links can be made in it first and PATH switched to
  // it afterwards. The change holds for the whole process, so other threads see it too.
  explicit OnlyPrograms(std::vector<std::string> programs) {
    old_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const auto& p : programs) {
      std::string found = "/usr/bin/" + p;
      std::filesystem::create_symlink(found, dir_ / p);
    }
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH stops naming the folder while dir_ still
  // exists.
  ~OnlyPrograms() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  testing::TempDir dir_;
  std::string old_;
};

class NoticeTest : public BusTest {};

// The body starts like a command-line option. It must arrive as text, and the urgency must stay
// normal (1) instead of becoming critical.
TEST_F(NoticeTest, NotifySendCarriesTitleAndBodyAsGiven) {
  BusPeer peer(false, true);
  showNotice({"管理运营端", "官网接待", "-u critical 访客：你好"});
  ASSERT_TRUE(peer.waitFor([&] { return !peer.notified().empty(); }));
  Notified n = peer.notified().front();
  EXPECT_EQ(n.app, "管理运营端");
  EXPECT_EQ(n.summary, "官网接待");
  EXPECT_EQ(n.body, "-u critical 访客：你好");
  EXPECT_EQ(n.urgency, 1);  // normal
}

TEST_F(NoticeTest, GdbusStandsInWhenNotifySendIsMissing) {
  BusPeer peer(false, true);
  {
    // With only gdbus on the PATH, notify-send cannot be found. The inner scope puts the old PATH
    // back before the wait for the notice.
    OnlyPrograms path({"gdbus"});
    // Both texts are awkward where arguments are read as GVariant text: the title contains quotes,
    // and a bare true would be a boolean. Both must arrive as plain strings.
    showNotice({"管理运营端", "'引号' 标题", "true"});
  }
  ASSERT_TRUE(peer.waitFor([&] { return !peer.notified().empty(); }));
  Notified n = peer.notified().front();
  EXPECT_EQ(n.app, "管理运营端");
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.icon, "");
  EXPECT_EQ(n.summary, "'引号' 标题");
  EXPECT_EQ(n.body, "true");
  EXPECT_EQ(n.expire, 5000);
}

TEST_F(NoticeTest, WithNeitherProgramNothingHappens) {
  OnlyPrograms path({});
  showNotice({"管理运营端", "官网接待", "x"});  // returns; nothing to see, nothing thrown
}

}  // namespace
}  // namespace tevako::deskshell
