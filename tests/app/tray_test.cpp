// The application's tray and notices as the desktop sees them over the
// session bus: the unread state, the two entries and what they do, and a
// notice sent over the bus when "notify-send" is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "bus_peer.h"
#include "fake_shell.h"
#include "support/desktop_session.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The menu as "label/description" rows.
std::vector<std::string> menu(deskshell::BusPeer& peer, const std::string& service) {
  std::vector<std::string> hints;
  std::vector<std::string> labels = deskshell::trayMenu(peer, service, &hints);
  std::vector<std::string> out;
  // There may be fewer hints than labels; a label without one gets an empty description, such as
  // "label/".
  for (size_t i = 0; i < labels.size(); ++i) out.push_back(labels[i] + "/" + (i < hints.size() ? hints[i] : ""));
  return out;
}

class AppTrayTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    std::string why = tevako::testing::busMissing();
    // A skip in SetUp also keeps the test body from running, so machines without a session bus
    // report a skip and not a failure.
    if (!why.empty()) GTEST_SKIP() << "no session bus could be started: " << why;
  }
};

TEST_F(AppTrayTest, TheTrayFollowsTheUnreadTotalAndItsEntriesShowTheWindowOrQuit) {
  // The peer stands in for the tray watcher and the notification service, so it is made before the
  // App starts and registers its tray.
  deskshell::BusPeer peer(/*watcher=*/true, /*notifications=*/true);
  Seams s;
  s.saveSession = [](const session::State&) { return core::Status(); };
  App app(s);
  auto shell = std::make_shared<testing::FakeShell>();
  app.startup(shell);
  // Registration arrives over the bus some time after startup returns, so it is waited for. The
  // name registered is the address for the later look and click calls.
  ASSERT_TRUE(peer.waitFor([&] { return !peer.registered().empty(); }));
  const std::string service = peer.registered().front();

  deskshell::SeenTray l = deskshell::trayLook(peer, service);
  EXPECT_EQ(l.title, "");
  EXPECT_EQ(l.tooltip, "管理运营端");
  EXPECT_EQ(l.width, 128);
  EXPECT_THAT(menu(peer, service), ElementsAre("显示主界面/打开窗口", "退出/结束程序"));

  app.setReceptionTray(3);
  ASSERT_TRUE(peer.waitFor([&] { return deskshell::trayLook(peer, service).title == "3"; }));
  EXPECT_EQ(deskshell::trayLook(peer, service).tooltip, "管理运营端 · 官网接待未读 3");
  // A negative total is shown like no unread messages: the title is emptied and the tooltip loses
  // its count.
  app.setReceptionTray(-1);
  ASSERT_TRUE(peer.waitFor([&] { return deskshell::trayLook(peer, service).title.empty(); }));
  EXPECT_EQ(deskshell::trayLook(peer, service).tooltip, "管理运营端");

  deskshell::trayClick(peer, service, 1);
  // Showing the window takes two shell calls, so both are awaited before their order is checked:
  // unminimise first, then show.
  ASSERT_TRUE(peer.waitFor([&] { return shell->calls().size() >= 2; }));
  EXPECT_THAT(shell->calls(), ElementsAre("unminimise", "show"));
  deskshell::trayClick(peer, service, 2);
  ASSERT_TRUE(peer.waitFor([&] { return !shell->calls().empty() && shell->calls().back() == "quit"; }));

  // Without "notify-send" the notice goes over the bus.
  tevako::testing::TempDir bin;
  // PATH is narrowed to a folder that holds just this link, so "gdbus" is found there and
  // "notify-send" is not.
  std::filesystem::create_symlink("/usr/bin/gdbus", bin / "gdbus");
  tevako::testing::ScopedEnv path("PATH", bin.path().c_str());
  // An empty title is replaced by the default summary checked below. The body starts with a dash
  // to show that it arrives as text and is not taken for a command option.
  app.showReceptionToast("", "-v 你好");
  ASSERT_TRUE(peer.waitFor([&] { return !peer.notified().empty(); }));
  deskshell::Notified n = peer.notified().front();
  EXPECT_EQ(n.app, "管理运营端");
  EXPECT_EQ(n.summary, "官网接待");
  EXPECT_EQ(n.body, "-v 你好");
  EXPECT_EQ(n.expire, 5000);
}

}  // namespace
}  // namespace tevako::app
