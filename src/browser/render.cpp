/*
 * Takes PNG screenshots by overriding the tab's device metrics, pausing for layout, capturing, and
 * writing the decoded image to a file. The dual capture runs desktop, then mobile, then returns to
 * desktop metrics for the optional element crop, whose clamping assumes that viewport. The metrics
 * are state held by the tab, so the order of these steps matters. A failure in one view becomes an
 * entry with an error text, and the whole call fails only when no viewport was captured.
 */
#include "browser/render.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <stb/stb_image.h>

#include "browser/internal/dom.h"
#include "browser/session.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/json.h"
#include "core/path.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "rundir/rundir.h"

namespace tevako::browser {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// These sizes serve both the emulation and the clamping of the element crop, so the two must stay
// in step.
constexpr int kDesktopWidth = 1440, kDesktopHeight = 900;
constexpr int kMobileWidth = 375, kMobileHeight = 812;

// The override stays on the tab until the next one replaces it, so a capture uses whatever was set
// last.
core::Status emulate(Session& s, int width, int height, double scale, bool mobile) {
  TEVAKO_RETURN_IF_ERROR(s.Command("Emulation.setDeviceMetricsOverride",
                                   {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", mobile}}));
  return core::okStatus();
}

// Captures the viewport (or `clip` of the page) and writes it to `file`.
core::Status captureTo(Session& s, const std::string& file, const Json* clip) {
  Json params = {{"format", "png"}, {"captureBeyondViewport", false}, {"fromSurface", true}};
  if (clip) params["clip"] = *clip;
  TEVAKO_ASSIGN_OR_RETURN(Json r, s.Command("Page.captureScreenshot", std::move(params)));
  auto data = r.find("data");
  if (data == r.end() || !data->is_string()) return core::Error("screenshot: the browser sent no image");
  TEVAKO_ASSIGN_OR_RETURN(std::string png, core::base64Decode(data->get_ref<const std::string&>()));
  // Only a real PNG goes to a file the model will be shown.
  int w = 0, h = 0, comp = 0;
  // The length test comes first because the signature needs 8 bytes. stb_image then parses the
  // header without decoding pixels; the sizes it yields are not used.
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &comp)) {
    return core::Error("screenshot: the browser sent something that is not a PNG image");
  }
  return core::writeFileAtomic(file, png, core::kModeFile);
}

}  // namespace

// A failed view has no path or size, so its object holds just "viewport" and "error".
std::string toJson(const CapturedImage& c) {
  core::json::Writer w;
  w.beginObject().key("viewport").string(c.Viewport);
  if (!c.Path.empty()) w.key("path").string(c.Path);
  if (c.Width != 0) w.key("width").number(c.Width);
  if (c.Height != 0) w.key("height").number(c.Height);
  if (!c.Error.empty()) w.key("error").string(c.Error);
  w.endObject();
  return w.take();
}

// A JSON string is also a valid JavaScript string literal, so quotes and backslashes in a selector
// stay inside the literal when it is pasted into a script.
std::string quoteJSString(const std::string& s) { return core::json::quote(s); }

core::Result<std::string> defaultScreenshotFolder() {
  if (auto cache = rundir::Cache({"browser"}); cache.ok()) return *cache;
  // Not a predictable shared name: this process's own folder.
  return core::privateTempDir("quarn-browser-cache");
}

core::Result<CapturedImage> captureTargetElementCrop(Session& s, const std::string& selector, const std::string& file) {
  // Scrolling comes before measuring, since it changes the viewport-relative rectangle; the pause
  // gives the page time to settle in between.
  TEVAKO_RETURN_IF_ERROR(internal::waitAndScroll(s, selector));
  TEVAKO_RETURN_IF_ERROR(s.Pause(100ms));
  // The rectangle is relative to the viewport; the scroll offset comes
  // along, since the screenshot's clip is relative to the page.
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return null;"
      " const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, window.scrollX, window.scrollY]; }})()",
      quoteJSString(selector));
  TEVAKO_ASSIGN_OR_RETURN(Json rect, s.Evaluate(script));
  // Entries that are missing or not numbers stay 0, so an element gone since the wait (null from
  // the script) ends in the zero-size error below.
  double v[6] = {0, 0, 0, 0, 0, 0};
  if (rect.is_array()) {
    for (size_t i = 0; i < 6 && i < rect.size(); ++i) {
      if (rect[i].is_number()) v[i] = rect[i].get<double>();
    }
  }
  double left = v[0], top = v[1], width = v[2], height = v[3];
  // Written as a negated comparison so that NaN is refused too.
  if (!(width > 0) || !(height > 0)) return core::Error("目标元素尺寸为零或不可见");
  // Cuts off the part beyond the left edge: left -30 with width 200 becomes left 0 with width 170.
  // The top edge works the same way.
  if (left < 0) {
    width += left;
    left = 0;
  }
  if (top < 0) {
    height += top;
    top = 0;
  }
  // At left 1400 a width of 100 shrinks to 40. An element wholly to the right, say at left 1500,
  // gets width -60 and is refused by the minimum size check.
  if (left + width > kDesktopWidth) width = kDesktopWidth - left;
  if (top + height > kDesktopHeight) height = kDesktopHeight - top;
  if (width < 5 || height < 5) return core::Error("目标元素在视口内可见面积过小 (<5px)");
  // Clamping had to happen in viewport coordinates; adding the scroll offset afterwards gives page
  // coordinates. A top of 100 with the page scrolled by 600 becomes y 700.
  Json clip = {{"x", left + v[4]}, {"y", top + v[5]}, {"width", width}, {"height", height}, {"scale", 1}};
  TEVAKO_RETURN_IF_ERROR(captureTo(s, file, &clip));
  CapturedImage img;
  img.Viewport = fmt::format("靶向视口裁切 ({})", selector);
  img.Path = file;
  // Fractions are dropped from the recorded size: 169.8 is reported as 169, while the clip keeps
  // the exact value.
  img.Width = static_cast<int64_t>(std::trunc(width));
  img.Height = static_cast<int64_t>(std::trunc(height));
  return img;
}

core::Result<std::vector<CapturedImage>> CaptureDualViewports(Session& s, const std::string& target,
                                                              const std::string& folder, const std::string& prefix) {
  std::string dir = folder;
  if (dir.empty()) {
    auto d = defaultScreenshotFolder();
    if (!d.ok()) return d.error().wrap("创建缓存目录失败: ");
    dir = *d;
  }
  if (core::Status st = core::makeDirs(dir, core::kModeDir); !st.ok()) return st.error().wrap("创建缓存目录失败: ");
  std::string pre(core::text::trim(prefix));
  if (!pre.empty()) pre += "_";
  // Taken once, so the files of one call share a stamp and differ only by kind.
  int64_t stamp = core::unixNanos(core::systemClock().now());
  auto fileFor = [&](const char* kind) { return core::path::join(dir, fmt::format("{}{}_{}.png", pre, kind, stamp)); };

  std::vector<CapturedImage> images;
  std::vector<std::string> errors;
  int ok = 0;
  // `recW` and `recH` are the reported pixel size, the CSS size times the scale: 375×812 at 2
  // gives 750×1624. Change them together with `w`, `h` and `scale`.
  struct View {
    const char* kind;
    const char* label;
    int w, h;
    double scale;
    bool mobile;
    int64_t recW, recH;
    const char* failText;
  } views[] = {
      {"desktop", kDesktopLabel, kDesktopWidth, kDesktopHeight, 1, false, 1440, 900, "桌面端截图失败: "},
      {"mobile", kMobileLabel, kMobileWidth, kMobileHeight, 2, true, 750, 1624, "移动端截图失败: "},
  };
  // Each step runs only if the one before it succeeded, and a failed view does not stop the next.
  // An entry is added either way, so desktop stays first and mobile second.
  for (const View& v : views) {
    std::string file = fileFor(v.kind);
    core::Status st = emulate(s, v.w, v.h, v.scale, v.mobile);
    if (st.ok()) st = s.Pause(120ms);
    if (st.ok()) st = captureTo(s, file, nullptr);
    CapturedImage img;
    img.Viewport = v.label;
    if (st.ok()) {
      img.Path = file;
      img.Width = v.recW;
      img.Height = v.recH;
      ++ok;
    } else {
      core::Error e = st.error().wrap(v.failText);
      img.Error = e.message();
      errors.push_back(e.message());
    }
    images.push_back(std::move(img));
  }
  std::string sel(core::text::trim(target));
  // The loop leaves the tab in the mobile metrics, so desktop is set again before the crop. With
  // both viewports failed, the crop is not tried.
  if (!sel.empty() && ok > 0) {
    (void)emulate(s, kDesktopWidth, kDesktopHeight, 1, false);
    auto crop = captureTargetElementCrop(s, target, fileFor("target"));
    if (crop.ok()) {
      images.push_back(std::move(*crop));
      ++ok;
    } else {
      CapturedImage img;
      img.Viewport = fmt::format("靶向视口裁切 ({})", target);
      img.Error = crop.error().message();
      images.push_back(std::move(img));
      // The entry carries the bare cause because its label already names the selector; the copy in
      // `errors` gets a prefix.
      errors.push_back(crop.error().wrap(fmt::format("靶向视口裁切失败 ({}): ", target)).message());
    }
  }
  if (ok > 0) return images;
  std::string joined;
  for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "\n" : "") + errors[i];
  return core::Error(fmt::format("双端受控截图均失败: {}", joined));
}

}  // namespace tevako::browser
