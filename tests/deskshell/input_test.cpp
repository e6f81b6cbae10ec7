// The window under real pointer input: dragging the frameless window by its
// drag regions, the right click, links opened in a new window, drops.
#include <atomic>
#include <filesystem>

#include "desk_fixture.h"
#include "pointer.h"
#include "support/temp_dir.h"

namespace tevako::deskshell {
namespace {

using namespace std::chrono_literals;

// Gives the page where an element's middle is, as [x, y] in the view.
constexpr const char* kAt = R"js(
const at = (id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
};
)js";

class InputTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(pointer_.ok()) << "no connection to the test display";
  }
  // The window's top left corner on the screen.
  std::pair<int, int> origin() {
    unsigned long xid = onWindowThread<unsigned long>([this] { return windowXid(window_); });
    xid_ = xid;
    return pointer_.origin(xid);
  }

  // Whether this program still holds the pointer (a drag and drop of the
  // web view's own, say), which would keep it from the rest of the desktop.
  bool pointerHeld() {
    return onWindowThread<bool>([] {
      GdkDisplay* d = gdk_display_get_default();
      return gdk_display_device_is_grabbed(d, gdk_seat_get_pointer(gdk_display_get_default_seat(d))) != 0;
    });
  }

  Pointer pointer_;
  unsigned long xid_ = 0;
};

TEST_F(InputTest, ADragRegionMovesTheWindowButTheControlsInItDoNot) {
  opts_.frameless = true;
  opts_.width = 600;
  opts_.height = 400;
  std::mutex mu;
  std::condition_variable cv;
  int presses = 0, drags = 0;
  internal::Probes p = internal::probes();
  p.dragBegun = [&] {
    std::lock_guard lock(mu);
    ++drags;
  };
  internal::setProbes(p);
  // The page's own press handler runs after the shell's: once it has
  // called, the shell has already decided whether the press moves the window.
  opts_.bindings.add("Pressed", [&]() -> core::Status {
    std::lock_guard lock(mu);
    ++presses;
    cv.notify_all();
    return core::okStatus();
  });
  opts_.bindings.add("Held", [&]() -> core::Result<bool> { return pointerHeld(); });
  // Presses at (x, y) of the view, moves the pointer 80 right and 64 down
  // with the button held and lets go; says whether the window manager was
  // asked to move the window and how far the window went.
  opts_.bindings.add("Drag", [&](int x, int y) -> core::Result<Json> {
    auto [wx, wy] = origin();
    int pressesBefore = 0, dragsBefore = 0;
    {
      std::lock_guard lock(mu);
      pressesBefore = presses;
      dragsBefore = drags;
    }
    pointer_.moveTo(wx + x, wy + y);
    pointer_.press(1);
    bool begun = false;
    {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, 10s, [&] { return presses > pressesBefore; })) return core::Error("the page saw no press");
      begun = drags > dragsBefore;
    }
    for (int i = 1; i <= 8; ++i) pointer_.moveTo(wx + x + 10 * i, wy + y + 8 * i);
    if (begun) {
      // The window manager takes the pointer a moment after it was asked:
      // the last step is given again until the window has followed it.
      eventually([&] {
        pointer_.moveTo(wx + x + 79, wy + y + 63);
        pointer_.moveTo(wx + x + 80, wy + y + 64);
        return pointer_.origin(xid_) == std::pair{wx + 80, wy + 64};
      });
    }
    pointer_.release(1);
    // The window manager follows the pointer at its own pace.
    if (begun) eventually([&] { return pointer_.origin(xid_) == std::pair{wx + 80, wy + 64}; });
    auto [ax, ay] = pointer_.origin(xid_);
    return Json{{"begun", begun}, {"dx", ax - wx}, {"dy", ay - wy}, {"held", pointerHeld()}};
  });
  Json r = runPage(std::string(kAt) + R"js(
    window.addEventListener('mousedown', () => app.Pressed());
    const onButton = await app.Drag(...at('button'));
    const onInput = await app.Drag(...at('input'));
    const onOptOut = await app.Drag(...at('still'));
    const onGrip = await app.Drag(...at('grip'));
    done({ onButton, onInput, onOptOut, onGrip, heldAtTheEnd: await app.Held() });
  )js",
                   R"(<div data-desk-drag style="position:fixed;left:0;top:0;right:0;height:120px;user-select:none">
        <span id="grip" style="position:absolute;left:20px;top:40px;width:100px;height:40px">拖这里</span>
        <button id="button" style="position:absolute;left:160px;top:40px;width:100px;height:40px">按钮</button>
        <input id="input" style="position:absolute;left:300px;top:40px;width:100px;height:30px">
        <div id="still" data-desk-drag="no" style="position:absolute;left:440px;top:40px;width:100px;height:40px">不拖</div>
      </div>)");
  const Json still = {{"begun", false}, {"dx", 0}, {"dy", 0}, {"held", false}};
  EXPECT_EQ(r["onButton"], still);
  EXPECT_EQ(r["onInput"], still);
  EXPECT_EQ(r["onOptOut"], still);
  EXPECT_EQ(r["onGrip"], (Json{{"begun", true}, {"dx", 80}, {"dy", 64}, {"held", false}}));
  EXPECT_EQ(r["heldAtTheEnd"], false);
}

TEST_F(InputTest, ARightClickOpensNoMenu) {
  opts_.bindings.add("RightPress", [&](int x, int y) -> core::Status {
    auto [wx, wy] = origin();
    pointer_.moveTo(wx + x, wy + y);
    pointer_.press(3);
    return core::okStatus();
  });
  // WebKit shows its menu as a GtkMenu, which takes GTK's grab.
  opts_.bindings.add("MenuShown", [&]() -> core::Result<bool> {
    bool shown = onWindowThread<bool>([] {
      GtkWidget* grab = gtk_grab_get_current();
      bool any = grab && GTK_IS_MENU(grab);
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(w)) any = true;
      }
      g_list_free(all);
      return any;
    });
    pointer_.release(3);
    return shown;
  });
  // The page's contextmenu event comes before the shell is asked for a
  // menu; a message sent after it reaches the shell after that request.
  Json r = runPage(std::string(kAt) + R"js(
    const seen = new Promise((resolve) => {
      window.addEventListener('contextmenu', () => setTimeout(resolve, 0), { once: true });
    });
    await app.RightPress(...at('text'));
    await seen;
    done({ menu: await app.MenuShown() });
  )js",
                   R"(<p id="text" style="margin:80px">右键这里</p>)");
  EXPECT_EQ(r["menu"], false);
}

TEST_F(InputTest, ALinkOpenedInANewWindowGoesToTheBrowser) {
  FakeBrowser browser;
  std::vector<std::string> refused;
  internal::Probes p = internal::probes();
  p.navigationRefused = [&](const std::string& uri) { refused.push_back(uri); };
  internal::setProbes(p);
  opts_.bindings.add("Click", [&](int x, int y) -> core::Status {
    auto [wx, wy] = origin();
    pointer_.moveTo(wx + x, wy + y);
    pointer_.press(1);
    pointer_.release(1);
    return core::okStatus();
  });
  opts_.bindings.add("Opened", [&]() -> core::Result<std::string> { return browser.log(); });
  Json r = runPage(std::string(kAt) + R"js(
    await app.Click(...at('out'));
    await until(async () => (await app.Opened()) !== '', true);
    done({ href: location.href, opened: await app.Opened() });
  )js",
                   R"(<a id="out" href="https://example.com/价格?q=1" target="_blank" style="font-size:40px">价格</a>)");
  EXPECT_EQ(r["opened"], "https://example.com/%E4%BB%B7%E6%A0%BC?q=1\n");
  EXPECT_EQ(r["href"], "desk://app/");
  EXPECT_TRUE(refused.empty());
}

void giveText(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_text(data, "首页标题 <b>", -1);
}

// What another program drags onto the window reaches the page as a drop
// with its data. The other program is a small GTK window of this process
// that offers a text.
TEST_F(InputTest, WhatIsDroppedOnTheWindowReachesThePage) {
  GtkWidget* source = nullptr;
  std::atomic<bool> over = false;
  // The source's drag, from its drag-begin on; read on the window's thread.
  static GdkDragContext* drag;
  drag = nullptr;
  opts_.bindings.add("DragTextTo", [&](int x, int y) -> core::Status {
    auto [wx, wy] = origin();
    // The source sits right of the window, outside it.
    const int sx = wx + opts_.width + 40, sy = wy + 40;
    const unsigned long sourceXid = onWindowThread<unsigned long>([&] {
      source = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_window_move(GTK_WINDOW(source), sx, sy);
      gtk_window_resize(GTK_WINDOW(source), 120, 80);
      GtkWidget* box = gtk_event_box_new();
      gtk_container_add(GTK_CONTAINER(box), gtk_label_new("拖我"));
      gtk_container_add(GTK_CONTAINER(source), box);
      GtkTargetEntry targets[] = {{const_cast<char*>("text/plain;charset=utf-8"), 0, 0}};
      gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
      g_signal_connect(box, "drag-data-get", G_CALLBACK(&giveText), nullptr);
      g_signal_connect(box, "drag-begin",
                       G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer) { drag = c; }), nullptr);
      gtk_widget_show_all(source);
      return windowXid(GTK_WINDOW(source));
    });
    // GTK has the source mapped before the server does: a press made
    // before the server shows it there lands on the desktop below.
    if (!eventually(
            [&] {
              pointer_.moveTo(sx + 60, sy + 40);
              return pointer_.windowUnder() == sourceXid;
            },
            60s)) {
      return core::Error("the source never showed under the pointer");
    }
    pointer_.press(1);
    // The source starts its drag only once it has seen the pointer pass
    // the drag threshold; a pointer already over the window by then drags
    // nothing to it.
    bool begun = eventually(
        [&] {
          pointer_.moveTo(sx + 50, sy + 40);
          pointer_.moveTo(sx + 40, sy + 40);
          return onWindowThread<bool>([] { return drag != nullptr; });
        },
        60s);
    if (!begun) {
      pointer_.release(1);
      return core::Error("the source did not start its drag");
    }
    for (int i = 1; i <= 20; ++i) {
      pointer_.moveTo(sx + 60 + (wx + x - sx - 60) * i / 20, sy + 40 + (wy + y - sy - 40) * i / 20);
    }
    // The target learns of the pointer through the drag protocol at its own
    // pace, and the source drops on release only once the target has
    // answered that it takes the drop (else it cancels the drag): the last
    // position is given again until the page has seen it and the source has
    // the target's answer.
    bool accepted = eventually(
        [&] {
          pointer_.moveTo(wx + x + 1, wy + y);
          pointer_.moveTo(wx + x, wy + y);
          return over.load() && onWindowThread<bool>([] {
                   return gdk_drag_context_get_selected_action(drag) != 0 &&
                          gdk_drag_context_get_dest_window(drag) != nullptr;
                 });
        },
        60s);
    pointer_.release(1);
    if (!over) return core::Error("the page saw nothing dragged over it");
    if (!accepted) return core::Error("the source never learnt that the window takes the drop");
    return core::okStatus();
  });
  opts_.bindings.add("Over", [&]() -> core::Status {
    over = true;
    return core::okStatus();
  });
  opts_.bindings.add("CloseSource", [&]() -> core::Status {
    onWindowThread<bool>([&] { return (gtk_widget_destroy(source), true); });
    return core::okStatus();
  });
  Json r = runPage(std::string(kAt) + R"js(
    const zone = document.getElementById('zone');
    let told = false;
    zone.addEventListener('dragover', (e) => {
      e.preventDefault();
      if (!told) app.Over();
      told = true;
    });
    const dropped = new Promise((resolve) => zone.addEventListener('drop', (e) => {
      e.preventDefault();
      resolve({ types: [...e.dataTransfer.types], text: e.dataTransfer.getData('text/plain') });
    }));
    await app.DragTextTo(...at('zone'));
    const got = await dropped;
    await app.CloseSource();
    done(got);
  )js",
                   R"(<div id="zone" style="position:fixed;left:100px;top:100px;width:300px;height:200px">放到这里</div>)",
                   180s);
  EXPECT_EQ(r["text"], "首页标题 <b>");
  EXPECT_EQ(r["types"], Json::array({"text/plain"}));
}

}  // namespace
}  // namespace tevako::deskshell
