// The window as the page and the program meet it: files, navigation,
// clipboard, window states, the dialog, the browser.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desk_fixture.h"
#include "support/fake_server.h"
#include "support/temp_dir.h"

namespace tevako::deskshell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class WindowTest : public DeskTest {};

TEST_F(WindowTest, ServesThePageFilesWithTheirTypes) {
  files_["数据/表.json"] = R"({"ok":true})";
  files_["app.js"] = "window.fromScript = 'loaded';";
  Json r = runPage(R"js(
    const get = async (url) => {
      const res = await fetch(url);
      return { status: res.status, type: res.headers.get('content-type'), body: await res.text() };
    };
    done({
      origin: location.origin,
      json: await get('数据/表.json'),
      missing: (await get('nope.js')).status,
      otherHost: await fetch('desk://elsewhere/index.html').then((res) => res.status, () => 'refused'),
      dotted: (await get('desk://app/a/../%E6%95%B0%E6%8D%AE/./表.json')).body,
      script: window.fromScript,
    });
  )js", "<script src=\"app.js\"></script>");
  EXPECT_EQ(r["origin"], "desk://app");
  EXPECT_EQ(r["json"], Json::parse(R"({"status":200,"type":"application/json; charset=utf-8","body":"{\"ok\":true}"})"));
  EXPECT_EQ(r["missing"], 404);
  // The page may see either a status or a failed fetch here, which it reports as 'refused'. Both
  // are fine as long as another host is not answered with 200.
  EXPECT_NE(r["otherHost"], 200);
  EXPECT_EQ(r["dotted"], R"({"ok":true})");
  EXPECT_EQ(r["script"], "loaded");
}

// The page tries three ways to reach the fake server: a frame, which must load, then a new window
// and a move of the top frame, which must not. The server's request list shows what really went
// out, and the probe shows what the shell refused.
TEST_F(WindowTest, TheTopFrameCannotLeaveThePageButFramesMayLoadElsewhere) {
  testing::FakeServer server;
  server.on("GET", "/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>elsewhere</p>", "text/html");
  });
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> refused;
  // Starts from the probes in force and replaces just this one, so the others stay as they are. It
  // is set before runPage so that no refusal can be missed.
  internal::Probes p = internal::probes();
  p.navigationRefused = [&](const std::string& uri) {
    std::lock_guard lock(mu);
    refused.push_back(uri);
    cv.notify_all();
  };
  internal::setProbes(p);
  // Blocks until `n` refusals were seen, so the page knows its attempt
  // was decided before it looks where it is.
  opts_.bindings.add("Refused", [&](int n) -> core::Result<int> {
    // The wait gives up the lock, so the probe can add its entry meanwhile. After ten seconds the
    // count is returned as it stands, and a refusal that never came shows as a wrong count instead
    // of a hang.
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return static_cast<int>(refused.size()) >= n; });
    return static_cast<int>(refused.size());
  });
  opts_.bindings.add("Base", [&]() -> core::Result<std::string> { return server.baseUrl(); });
  Json r = runPage(R"js(
    const base = await app.Base();
    const frame = document.createElement('iframe');
    const framed = new Promise((resolve) => { frame.onload = resolve; });
    frame.src = base + '/framed';
    document.body.appendChild(frame);
    await framed;
    const opened = window.open(base + '/popup');
    location.href = base + '/away';
    const count = await app.Refused(1);
    done({ href: location.href, opened: opened === null, count });
  )js");
  EXPECT_EQ(r["href"], "desk://app/");
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["count"], 1);
  std::vector<std::string> paths;
  for (const auto& req : server.requests()) paths.push_back(req.path);
  EXPECT_THAT(paths, ::testing::Contains("/framed"));
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("/popup")));
  std::lock_guard lock(mu);
  // The unasked-for window is stopped before it is even asked about.
  EXPECT_THAT(refused, ElementsAre(server.url("/away")));
}

// The clipboard's image as another program would ask for it.
std::string clipboardPng() {
  // GTK may be used only on the window's thread, so the whole read, including freeing the data,
  // happens there and only the copied bytes come back.
  return onWindowThread<std::string>([] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Null when the clipboard offers nothing as image/png; the function then returns an empty
    // string, and the page sees a size of 0.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("image/png"));
    std::string out;
    if (data) {
      gint n = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(data, &n);
      // The length is negative when the selection holds no data. Without the clamp to 0, the cast
      // to size_t would make it a huge size.
      out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::max(n, 0)));
      gtk_selection_data_free(data);
    }
    return out;
  });
}

TEST_F(WindowTest, ClipboardTextAndImagesRoundTrip) {
  std::string png;
  // Each call overwrites `png`, so after the run it holds the image from the last call, the one
  // made after the blob was written.
  opts_.bindings.add("ClipboardPng", [&]() -> core::Result<int> {
    png = clipboardPng();
    return static_cast<int>(png.size());
  });
  opts_.bindings.add("ClipboardText", []() -> core::Result<std::string> {
    return onWindowThread<std::string>([] {
      // The text is a fresh copy owned by the caller, or null when there is none; g_free accepts
      // null, so both cases share one path.
      gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      std::string s = t ? t : "";
      g_free(t);
      return s;
    });
  });
  Json r = runPage(R"js(
    const text = '剪贴板 ✓\n第二行 😀';
    await desk.clipboard.writeText(text);
    const back = await desk.clipboard.readText();
    const native = await app.ClipboardText();
    const canvas = document.createElement('canvas');
    canvas.width = 3; canvas.height = 2;
    const g = canvas.getContext('2d');
    g.fillStyle = 'rgb(10,200,30)'; g.fillRect(0, 0, 3, 2);
    await desk.clipboard.writeImage(canvas.toDataURL('image/png'));
    const fromUrl = await app.ClipboardPng();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    await desk.clipboard.writeImage(blob);
    const fromBlob = await app.ClipboardPng();
    done({
      same: back === text, native: native === text, fromUrl: fromUrl > 0, fromBlob: fromBlob > 0,
      notPng: await settle(desk.clipboard.writeImage(btoa('GIF89a not a png'))),
      notBase64: await settle(desk.clipboard.writeImage('%%%')),
    });
  )js");
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["native"], true);
  EXPECT_EQ(r["fromUrl"], true);
  EXPECT_EQ(r["fromBlob"], true);
  // The two bad inputs fail at different stages: the first is valid base64 that decodes to
  // something other than a PNG, the second is not base64 at all. The page gets the same message
  // for both.
  EXPECT_EQ(r["notPng"], "不是可用的 PNG 图片");
  EXPECT_EQ(r["notBase64"], "不是可用的 PNG 图片");
  // The last image offered is the blob's: a 3 × 2 PNG of the fill colour.
  auto pic = decodePng(png);
  ASSERT_TRUE(pic.has_value());
  EXPECT_EQ(pic->width, 3);
  EXPECT_EQ(pic->height, 2);
  EXPECT_EQ(pic->at(0, 0), (std::vector<int>{10, 200, 30}));
}

struct WindowState {
  bool visible = false, iconified = false, maximised = false;
};

TEST_F(WindowTest, MaximiseMinimiseHideAndShow) {
  opts_.startMaximised = true;
  opts_.frameless = true;
  // Reads the state from GTK and GDK directly, so the page's and the shell's own answers are
  // checked against a separate source. Before the widget is realised there is no GDK window, and
  // all state flags count as unset.
  auto state = [this] {
    return onWindowThread<WindowState>([this] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
      GdkWindowState s = w ? gdk_window_get_state(w) : GdkWindowState(0);
      return WindowState{gtk_widget_get_visible(GTK_WIDGET(window_)) != 0, (s & GDK_WINDOW_STATE_ICONIFIED) != 0,
                         (s & GDK_WINDOW_STATE_MAXIMIZED) != 0};
    });
  };
  opts_.bindings.add("Iconified", [&]() -> core::Result<bool> { return state().iconified; });
  opts_.bindings.add("Visible", [&]() -> core::Result<bool> { return state().visible; });
  // Lets the page drive the shell's own methods between its desk.window calls, so both routes act
  // on one window in a fixed order.
  opts_.bindings.add("Do", [&](std::string what) -> core::Status {
    if (what == "unminimise") shell_->unminimise();
    if (what == "hide") shell_->hide();
    if (what == "show") shell_->show();
    if (what == "toggle") shell_->toggleMaximise();
    return core::okStatus();
  });
  opts_.bindings.add("ShellMaximised", [&]() -> core::Result<bool> { return shell_->isMaximised(); });
  // The window manager carries out state changes in its own time, so a step polls with until()
  // instead of reading once. shellSees can read once because the step before it has already waited
  // for the maximised state.
  Json r = runPage(R"js(
    const w = desk.window;
    const steps = {};
    steps.startsMaximised = await until(() => w.isMaximised(), true);
    await w.toggleMaximise();
    steps.restored = await until(() => w.isMaximised(), false);
    await w.toggleMaximise();
    steps.maximisedAgain = await until(() => w.isMaximised(), true);
    steps.shellSees = await app.ShellMaximised();
    await w.unmaximise();
    steps.unmaximised = await until(() => w.isMaximised(), false);
    await app.Do('toggle');
    steps.shellToggles = await until(() => w.isMaximised(), true);
    await w.minimise();
    steps.minimised = await until(() => app.Iconified(), true);
    await app.Do('unminimise');
    steps.unminimised = await until(() => app.Iconified(), false);
    await app.Do('hide');
    steps.hidden = await until(() => app.Visible(), false);
    await app.Do('show');
    steps.shown = await until(() => app.Visible(), true);
    done(steps);
  )js");
  for (auto& [step, ok] : r.items()) EXPECT_EQ(ok, true) << step;
  // The loop above checks only the steps that were reported; the count makes sure that all ten
  // were.
  EXPECT_EQ(r.size(), 10u);
}

TEST_F(WindowTest, WindowOptionsAndTheBackgroundUnderThePage) {
  opts_.background = {24, 25, 28, 255};
  opts_.frameless = true;
  opts_.width = 640;
  opts_.height = 480;
  struct Seen {
    std::string title;
    // Starts as true, the opposite of what is expected, so the check below passes only if Look has
    // really read the window.
    bool decorated = true;
    int width = 0, height = 0;
    std::string png;
  };
  Seen seen;
  opts_.bindings.add("Look", [&]() -> core::Status {
    seen = onWindowThread<Seen>([this] {
      Seen s;
      s.title = gtk_window_get_title(window_);
      s.decorated = gtk_window_get_decorated(window_);
      gtk_window_get_size(window_, &s.width, &s.height);
      return s;
    });
    seen.png = snapshotPng(view_);
    return core::okStatus();
  });
  // The second animation callback runs in the frame after the first, so the page has had a frame
  // to paint before Look takes its snapshot.
  runPage("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await app.Look(); done();",
          "<div style=\"width:20px;height:20px;background:#fff\"></div>");
  EXPECT_EQ(seen.title, "测试窗口");
  EXPECT_FALSE(seen.decorated);
  EXPECT_EQ(seen.width, 640);
  EXPECT_EQ(seen.height, 480);
  ASSERT_FALSE(seen.png.empty());
  auto pic = decodePng(seen.png);
  ASSERT_TRUE(pic.has_value());
  // Where the page paints nothing, the view's colour shows; the white box
  // proves the snapshot holds the page.
  EXPECT_EQ(pic->at(pic->width / 2, pic->height / 2), (std::vector<int>{24, 25, 28}));
  // The box is 20 pixels wide and high, so (15, 15) lies inside it whether it starts in the corner
  // or after the usual 8-pixel body margin. The middle of the window is well clear of it.
  EXPECT_EQ(pic->at(15, 15), (std::vector<int>{255, 255, 255}));
}

// The refused addresses cover a local file, a script, text that a program would read as an option,
// and a web address with a space in it. Each must be turned down with the same message.
TEST_F(WindowTest, OpenURLStartsTheBrowserForWebAddressesOnly) {
  FakeBrowser browser;
  Json r = runPage(R"js(
    done({
      web: await settle(desk.openURL('https://example.com/a?q=1&x=-y#top')),
      mail: await settle(desk.openURL('mailto:ops@example.com')),
      file: await settle(desk.openURL('file:///etc/passwd')),
      script: await settle(desk.openURL('javascript:alert(1)')),
      dash: await settle(desk.openURL('--help')),
      blank: await settle(desk.openURL('https://example.com/a b')),
    });
  )js");
  EXPECT_EQ(r["web"], "resolved: undefined");
  EXPECT_EQ(r["mail"], "resolved: undefined");
  for (const char* refused : {"file", "script", "dash", "blank"}) {
    EXPECT_EQ(r[refused], "只能在浏览器中打开 http、https 或 mailto 地址") << refused;
  }
  // The two browser starts may reach the log in either order, so both are accepted. Comparing the
  // whole log also proves that none of the refused addresses got there.
  EXPECT_TRUE(eventually([&] {
    return browser.log() == "https://example.com/a?q=1&x=-y#top\nmailto:ops@example.com\n" ||
           browser.log() == "mailto:ops@example.com\nhttps://example.com/a?q=1&x=-y#top\n";
  })) << browser.log();
}

// openFiles blocks until its dialog is answered, so a second thread plays the user. Pick starts
// that driver and opens the dialog; the driver finds it, notes its look, chooses files and
// responds; Pick then joins the driver and returns the result to the page.
TEST_F(WindowTest, FileDialogAnswersTheChosenFilesOrNothing) {
  testing::TempDir dir;
  for (const char* f : {"a.exe", "B.EXE", "c.txt"}) dir.write(f, "x");
  struct DialogSeen {
    std::string title;
    std::vector<std::string> filters;
    // upperExeShown and textShown start as the opposite of what the first dialog should show, so
    // the checks fail if no filter was looked at.
    bool upperExeShown = false, textShown = true, several = false;
  };
  // This and `troubles` need no lock: the page awaits each Pick, so one driver runs at a time, and
  // it is joined before Pick returns.
  std::vector<DialogSeen> seen;  // one per dialog shown
  std::vector<std::string> troubles;  // what kept the driver from answering
  // The file chooser on the screen now, or null; on the window's thread.
  auto shownDialog = [] {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      // Only a mapped dialog counts: one that exists but is not on the screen, be it still being
      // built or already closed, is passed over.
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(all);
    return found;
  };
  // Answers the dialog once it is up: chooses `files` and accepts, or cancels.
  // A loaded machine takes many seconds to build the first dialog and read
  // the folder, so every wait here has a generous bound.
  constexpr std::chrono::seconds kPatience(60);
  auto answer = [&](std::vector<std::string> files) {
    // `files` is captured by copy because it is a parameter of answer(), which returns while the
    // thread still runs. The rest is captured by reference and lives until the test ends.
    return std::thread([&, files] {
      GtkWidget* dialog = nullptr;
      // The predicate also stores what it finds, so after a successful wait `dialog` is the
      // chooser that the steps below work on.
      eventually([&] { return (dialog = onWindowThread<GtkWidget*>(shownDialog)) != nullptr; }, kPatience);
      if (!dialog) {
        troubles.push_back("no file dialog was shown");
        return;
      }
      seen.push_back(onWindowThread<DialogSeen>([&] {
        DialogSeen s;
        s.title = gtk_window_get_title(GTK_WINDOW(dialog));
        s.several = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = filters; f; f = f->next) {
          GtkFileFilter* filter = GTK_FILE_FILTER(f->data);
          s.filters.emplace_back(gtk_file_filter_get_name(filter));
          // Only the display name is given, and the flag says so. "B.EXE" against the pattern
          // *.exe checks that the filter ignores case; "c.txt" checks that it still leaves other
          // files out.
          GtkFileFilterInfo upper{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "B.EXE", nullptr};
          GtkFileFilterInfo text{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "c.txt", nullptr};
          s.upperExeShown = gtk_file_filter_filter(filter, &upper);
          s.textShown = gtk_file_filter_filter(filter, &text);
        }
        // The chooser keeps the filters; only the list is the caller's to free.
        g_slist_free(filters);
        return s;
      }));
      // An empty list stands for a user who cancels, and the choosing step below is then skipped.
      const gint response = files.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT;
      // Choosing takes hold only once the dialog has read the folder (and
      // its first look at its default folder may undo an early choice):
      // the files are chosen again until the dialog shows all of them.
      if (!files.empty() && !eventually(
                                [&] {
                                  return onWindowThread<bool>([&] {
                                    for (const auto& f : files) {
                                      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (dir / f).c_str());
                                    }
                                    // Here both the list and its strings belong to the caller.
                                    // Comparing the count with files.size() tells whether the
                                    // whole choice has taken hold.
                                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                    size_t n = g_slist_length(names);
                                    g_slist_free_full(names, g_free);
                                    return n == files.size();
                                  });
                                },
                                kPatience)) {
        troubles.push_back("the dialog never showed the files chosen");
      }
      // The dialog may still turn an answer down while it is busy (an
      // accept while it reads the folder): the answer is given again until
      // the dialog is gone.
      if (!eventually(
              [&] {
                // Looks, answers and looks again in one visit to the window's thread. If the
                // dialog is already gone, no response is sent and the wait ends.
                return onWindowThread<bool>([&] {
                  GtkWidget* d = shownDialog();
                  if (d) gtk_dialog_response(GTK_DIALOG(d), response);
                  return shownDialog() == nullptr;
                });
              },
              kPatience)) {
        troubles.push_back("the dialog never took the answer");
      }
    });
  };
  opts_.bindings.add("Pick", [&](bool filtered, std::vector<std::string> choose) -> core::Result<std::vector<std::string>> {
    // Must start before openFiles, which does not return until the driver has answered the dialog.
    std::thread driver = answer(choose);
    OpenFilesOptions o{filtered ? "选择外部工具 exe（可多选）" : "导入文件", {}};
    if (filtered) o.filters.push_back({"可执行文件 (*.exe)", "*.exe"});
    auto files = shell_->openFiles(o);
    driver.join();
    return files;
  });
  // The run's limit of 300 seconds covers the driver's waits at their longest: three of 60 seconds
  // for the first dialog and two for the cancelled one, which has nothing to choose.
  Json r = runPage(R"js(
    const chosen = await app.Pick(true, ['B.EXE']);
    const cancelled = await app.Pick(false, []);
    done({ chosen, cancelled });
  )js",
                   "", std::chrono::seconds(300));
  // Checked first, because a driver that got stuck explains the failures that would follow.
  EXPECT_THAT(troubles, ::testing::IsEmpty());
  EXPECT_THAT(r["chosen"].get<std::vector<std::string>>(), ElementsAre((dir / "B.EXE").string()));
  // Cancelling is not an error: the page gets an empty list.
  EXPECT_EQ(r["cancelled"], Json::array());
  // Has to stop the test on failure, since the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "选择外部工具 exe（可多选）");
  EXPECT_TRUE(seen[0].several);
  EXPECT_THAT(seen[0].filters, ElementsAre("可执行文件 (*.exe)"));
  EXPECT_TRUE(seen[0].upperExeShown);
  EXPECT_FALSE(seen[0].textShown);
  EXPECT_EQ(seen[1].title, "导入文件");
  EXPECT_TRUE(seen[1].filters.empty());
}

// The page must outlive the close: it can report `hidden` only if the program still runs its
// script and answers app.Visible() afterwards.
TEST_F(WindowTest, ClosingHidesWhenAskedAndQuitsOtherwise) {
  opts_.hideOnClose = true;
  opts_.bindings.add("Close", [&]() -> core::Status {
    internal::postToMain([this] { gtk_window_close(window_); });
    return core::okStatus();
  });
  opts_.bindings.add("Visible", [&]() -> core::Result<bool> {
    return onWindowThread<bool>([this] { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; });
  });
  Json r = runPage("await app.Close(); done({ hidden: await until(() => app.Visible(), false) });");
  EXPECT_EQ(r["hidden"], true);
}

TEST_F(WindowTest, ClosingQuitsWithoutHideOnClose) {
  // Closes the window exactly as in the test above; the only difference is that hideOnClose is
  // left unset, so here the close must end the run.
  opts_.bindings.add("Close", [&]() -> core::Status {
    internal::postToMain([this] { gtk_window_close(window_); });
    return core::okStatus();
  });
  // The page never calls Done: only the close can end the run in time.
  runPage("await app.Close();", "", std::chrono::seconds(20));
}

}  // namespace
}  // namespace tevako::deskshell
