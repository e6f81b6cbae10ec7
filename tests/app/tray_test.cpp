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

struct Look {
  std::string title, tooltip;
  int width = 0;
};

Look lookOf(deskshell::BusPeer& peer, const std::string& service) {
  Look l;
  const char* item = "org.kde.StatusNotifierItem";
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "Title")) {
    l.title = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
  }
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "ToolTip")) {
    const gchar* text = nullptr;
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
    l.tooltip = text;
    g_variant_unref(v);
  }
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "IconPixmap")) {
    if (g_variant_n_children(v) > 0) {
      GVariant* first = g_variant_get_child_value(v, 0);
      g_variant_get_child(first, 0, "i", &l.width);
      g_variant_unref(first);
    }
    g_variant_unref(v);
  }
  return l;
}

std::vector<std::string> menu(deskshell::BusPeer& peer, const std::string& service) {
  std::vector<std::string> out;
  const gchar* all[] = {nullptr};
  GVariant* r = peer.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, all));
  if (!r) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = "";
    const gchar* hint = "";
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "accessible-desc", "&s", &hint);
    out.push_back(std::string(label) + "/" + hint);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

void click(deskshell::BusPeer& peer, const std::string& service, int id) {
  GVariant* r = peer.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

class AppTrayTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    std::string why = tevako::testing::busMissing();
    if (!why.empty()) GTEST_SKIP() << "no session bus could be started: " << why;
  }
};

TEST_F(AppTrayTest, TheTrayFollowsTheUnreadTotalAndItsEntriesShowTheWindowOrQuit) {
  deskshell::BusPeer peer(/*watcher=*/true, /*notifications=*/true);
  Seams s;
  s.saveSession = [](const session::State&) { return core::Status(); };
  App app(s);
  auto shell = std::make_shared<testing::FakeShell>();
  app.startup(shell);
  ASSERT_TRUE(peer.waitFor([&] { return !peer.registered().empty(); }));
  const std::string service = peer.registered().front();

  Look l = lookOf(peer, service);
  EXPECT_EQ(l.title, "");
  EXPECT_EQ(l.tooltip, "管理运营端");
  EXPECT_EQ(l.width, 128);
  EXPECT_THAT(menu(peer, service), ElementsAre("显示主界面/打开窗口", "退出/结束程序"));

  app.setReceptionTray(3);
  ASSERT_TRUE(peer.waitFor([&] { return lookOf(peer, service).title == "3"; }));
  EXPECT_EQ(lookOf(peer, service).tooltip, "管理运营端 · 官网接待未读 3");
  app.setReceptionTray(-1);
  ASSERT_TRUE(peer.waitFor([&] { return lookOf(peer, service).title.empty(); }));
  EXPECT_EQ(lookOf(peer, service).tooltip, "管理运营端");

  click(peer, service, 1);
  ASSERT_TRUE(peer.waitFor([&] { return shell->calls().size() >= 2; }));
  EXPECT_THAT(shell->calls(), ElementsAre("unminimise", "show"));
  click(peer, service, 2);
  ASSERT_TRUE(peer.waitFor([&] { return !shell->calls().empty() && shell->calls().back() == "quit"; }));

  // Without "notify-send" the notice goes over the bus.
  tevako::testing::TempDir bin;
  std::filesystem::create_symlink("/usr/bin/gdbus", bin / "gdbus");
  tevako::testing::ScopedEnv path("PATH", bin.path().c_str());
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
