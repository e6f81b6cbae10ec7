/*
 * Turns img tags that carry a prompt but no usable src into tags pointing at generated pictures.
 * paintFile and paintString count the placeholders first and stop early when there are none, when
 * painting is down or when no model is available. Otherwise fillImagePlaceholders walks the tags
 * and calls the saver from imageSaver, which generates a picture, stores it and returns the new
 * src. The Env's PaintDown flag is shared by these steps: it is tested before the work starts and
 * again before each generation. A failure leaves its placeholder in the text and adds a note.
 */
#include "kernel/tool/files/paint.h"

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/tool/paint_gen.h"
#include "kernel/tool/store_tags.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::files {

namespace {

using core::text::trim;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One quoted attribute found in a tag: where its name starts and where its
// value (between the quotes) lies.
struct AttrAt {
  size_t name = 0;
  size_t value = 0;
  size_t valueEnd = 0;
};

// The quoted attribute `name` whose name starts at `i`, if there is one.
std::optional<AttrAt> quotedAttrAt(std::string_view tag, std::string_view name, size_t i) {
  if (i + name.size() > tag.size()) return std::nullopt;
  if (core::text::lowerAscii(tag.substr(i, name.size())) != core::text::lowerAscii(name)) return std::nullopt;
  size_t j = i + name.size();
  while (j < tag.size() && space(tag[j])) ++j;
  // Turns away longer names with the same beginning: in `srcset="a"` the character after `src` is
  // `s`, not `=`.
  if (j >= tag.size() || tag[j] != '=') return std::nullopt;
  ++j;
  while (j < tag.size() && space(tag[j])) ++j;
  if (j >= tag.size() || (tag[j] != '"' && tag[j] != '\'')) return std::nullopt;
  // The closing quote must be of the same kind as the opening one, so `alt="it's"` gives `it's`.
  const size_t close = tag.find(tag[j], j + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // For `src="a.png"` with i = 0 this is {0, 5, 10}: value is the first character after the
  // opening quote and valueEnd is the closing quote itself.
  return AttrAt{i, j + 1, close};
}

// A tag stops being a placeholder once its src is filled. A second run therefore skips it, and a
// count taken after filling gives what is left.
bool placeholder(std::string_view tag) {
  const std::optional<std::string> prompt = attrOf(tag, "data-image-prompt");
  if (!prompt || trim(*prompt).empty()) return false;
  const std::optional<std::string> src = attrOf(tag, "src");
  return blankImageSrc(src ? &*src : nullptr);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    // The separator depends on the output so far, not on the index, so empty lines at the front
    // leave no blank line behind.
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

}  // namespace

bool blankImageSrc(const std::string* src) {
  if (!src) return true;
  const std::string_view v = trim(*src);
  return v.empty() || v == "#" || core::text::lowerAscii(v) == "about:blank";
}

std::optional<std::string> attrOf(std::string_view tag, std::string_view name) {
  for (size_t i = 0; i < tag.size(); ++i) {
    // The name must open the text or follow white space; otherwise `src` would also match inside
    // `data-src`.
    if (i > 0 && !space(tag[i - 1])) continue;
    if (auto at = quotedAttrAt(tag, name, i)) return std::string(tag.substr(at->value, at->valueEnd - at->value));
  }
  return std::nullopt;
}

// Works in one pass: unchanged stretches are copied as they are, and `copied` marks how far the
// input has been consumed. The scan starts at 1 because a match needs white space before it.
std::string setAttr(std::string_view tag, std::string_view name, std::string_view value) {
  std::string out;
  size_t copied = 0;
  bool found = false;
  for (size_t i = 1; i < tag.size(); ++i) {
    // Positions before `copied` lie inside a value already replaced, so text in there that looks
    // like an attribute is not matched again.
    if (!space(tag[i - 1]) || i < copied) continue;
    auto at = quotedAttrAt(tag, name, i);
    if (!at) continue;
    found = true;
    // The copy stops before the opening quote, so old quotes of either kind give way to double
    // ones. In `<img src='x'>` the value is at 10: characters 0 to 8 are copied, and copying
    // resumes at 12, the `>`.
    out.append(tag.substr(copied, at->value - 1 - copied));
    out += "\"" + std::string(value) + "\"";
    copied = at->valueEnd + 1;
  }
  if (found) {
    out.append(tag.substr(copied));
    return out;
  }
  std::string t(tag);
  const std::string attr = " " + std::string(name) + "=\"" + std::string(value) + "\"";
  // The slash has to stay last, so `<img/>` becomes `<img src="x"/>`. A tag text without a closing
  // `>` gets one below.
  if (t.ends_with("/>")) return t.substr(0, t.size() - 2) + attr + "/>";
  if (t.ends_with(">")) t.pop_back();
  return t + attr + ">";
}

std::string sanitizeImageName(std::string_view name) {
  std::string out;
  for (char c : trim(name)) {
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) continue;
    out += c;
  }
  // Full stops and spaces are stripped after the forbidden characters, since removing those can
  // expose new ones: `../a.png` first becomes `..a.png`, then `a.png`. A name made only of such
  // characters ends up empty, and imageFileName then uses its default.
  size_t a = 0;
  size_t b = out.size();
  while (a < b && (out[a] == '.' || out[a] == ' ')) ++a;
  while (b > a && (out[b - 1] == '.' || out[b - 1] == ' ')) --b;
  return out.substr(a, b - a);
}

std::string imageFileName(std::string_view alt, std::string_view prompt, std::string_view ext) {
  std::string name = sanitizeImageName(alt);
  if (name.empty()) name = "配图";
  // The cut comes before the hash and extension are added, so a long alt cannot push them off. The
  // same alt, prompt and type give the same file name again, so painting it anew writes to the
  // same path.
  name = core::text::prefix(name, 24);
  return name + "-" + core::sha256Hex(prompt).substr(0, 8) + "." + std::string(ext);
}

std::string extOfMIME(std::string_view mime) {
  const std::string m = core::text::lowerAscii(trim(mime));
  if (m == "image/gif") return "gif";
  if (m == "image/jpg" || m == "image/jpeg") return "jpg";
  if (m == "image/webp") return "webp";
  return "png";
}

// Looks for the signs anywhere in the message, case-sensitively. A match makes imageSaver mark
// painting down; other errors cost just the one picture, and the next placeholder is still tried.
bool paintServiceDown(const core::Error* err) {
  if (!err) return false;
  const std::string& m = err->message();
  for (std::string_view sign : {"404", "连接", "refused", "no such host"}) {
    if (m.find(sign) != std::string::npos) return true;
  }
  return false;
}

int countPendingImages(std::string_view text) {
  int n = 0;
  for (const core::Match& m : core::findAll(tables().ImgTag, text)) {
    if (placeholder(m[0])) ++n;
  }
  return n;
}

FillResult fillImagePlaceholders(std::string_view text, const ImageSaver& save) {
  FillResult out;
  int attempts = 0;
  out.text = core::replaceAll(tables().ImgTag, text, [&](const core::Match& m) -> std::string {
    const std::string_view tag = m[0];
    if (!placeholder(tag)) return std::string(tag);
    const std::string prompt = attrOf(tag, "data-image-prompt").value_or("");
    // With six placeholders the first four are attempted, whether they succeed or not, and the
    // last two keep their tags and get this note.
    if (attempts >= kPaintAttempts) {
      out.notes.push_back("配图超出上限，仍保留占位：" + core::text::cut(prompt, 40));
      return std::string(tag);
    }
    // Counted before the call so that failed attempts use up the limit too.
    ++attempts;
    core::Result<std::string> src = save(prompt, attrOf(tag, "alt").value_or(""));
    if (!src.ok()) {
      out.notes.push_back("配图失败：" + src.error().message());
      return std::string(tag);
    }
    out.notes.push_back("已配图 " + *src);
    return setAttr(tag, "src", *src);
  });
  return out;
}

// The returned function keeps its own copy of the store but only the pointer to the Env, so the
// Env must outlive it.
ImageSaver imageSaver(Env* e, const localfs::Store& store) {
  return [e, store](std::string_view prompt, std::string_view alt) -> core::Result<std::string> {
    // Tested on each call because an earlier placeholder of the same text may have just marked the
    // service down. The remaining ones then fail at once without reaching the generator.
    if (e && e->PaintDown) return core::Error("生图刚才失败，不再重试");
    PainterPick pick = paintGen(e);
    if (!pick.Gen) return core::Error("没有可用的生图模型");
    core::Result<llm::GeneratedImage> image = pick.Gen->GenerateImage(ctx(e), prompt);
    // An empty answer would store a broken picture and clear the placeholder.
    std::optional<core::Error> failed;
    if (!image.ok()) {
      failed = image.error();
    } else if (image->Data.empty()) {
      failed = core::Error("生图接口没有返回图片");
    }
    // Errors and empty answers share this path, so both are traced and both are tested for an
    // unreachable service.
    if (failed) {
      trace(e, "生图失败", pick.Model + "\n" + std::string(prompt) + "\n" + failed->message());
      if (paintServiceDown(&*failed)) markPaintDown(e);
      return *failed;
    }
    const std::string name = imageFileName(alt, prompt, extOfMIME(image->MIME));
    const std::string rel = "物料/图片/" + name;
    if (core::Status st = store.Write(rel, image->Data); !st.ok()) {
      trace(e, "生图失败", rel + "\n" + st.error().message());
      return st.error();
    }
    trace(e, "生图", std::string(prompt) + "\n已写入 " + rel);
    return "/static/" + name;
  };
}

std::string paintFile(Env* e, std::string_view path, const localfs::Store& store) {
  if (!e || trim(path).empty()) return "";
  auto file = store.Read(path);
  if (!file.ok()) return std::string(path) + " 读取失败，没能检查配图占位：" + file.error().message();
  const int pending = countPendingImages(file->Content);
  if (pending == 0) return "";
  if (e->PaintDown) {
    return fmt::format("{} 还有 {} 处配图占位未处理。生图刚才失败，不要再调配图。", path, pending);
  }
  // Asked once up front, so a missing model gives one line for the file instead of a failure note
  // for each placeholder.
  if (paintGen(e).Model.empty()) return fmt::format("{} 还有 {} 处配图占位未处理，没有可用生图模型。", path, pending);
  FillResult filled = fillImagePlaceholders(file->Content, imageSaver(e, store));
  // When no attempt succeeded the text is unchanged and the file is not written again.
  if (filled.text != file->Content) {
    if (core::Status st = store.Write(path, filled.text); !st.ok()) return "配图写回失败：" + st.error().message();
  }
  if (int left = countPendingImages(filled.text); left > 0) {
    filled.notes.push_back(fmt::format("{} 还有 {} 处占位未配上", path, left));
  }
  return joinLines(filled.notes);
}

std::string paintFiles(Env* e, const std::vector<std::string>& paths, const localfs::Store& store) {
  std::vector<std::string> notes;
  for (const std::string& p : paths) {
    std::string note(trim(paintFile(e, p, store)));
    if (!note.empty()) notes.push_back(std::move(note));
  }
  return joinLines(notes);
}

// Only a body in memory is given, so a store is opened here for the pictures. If it cannot be
// opened, the text stays as it was; otherwise the text is replaced even when some placeholders
// failed, since those tags come back unaltered.
std::string paintString(Env* e, std::string* text) {
  if (!e || !text) return "";
  const int pending = countPendingImages(*text);
  if (pending == 0) return "";
  if (e->PaintDown) return fmt::format("正文还有 {} 处配图占位未处理。生图刚才失败，不要再调配图。", pending);
  if (paintGen(e).Model.empty()) return fmt::format("正文还有 {} 处配图占位未处理，没有可用生图模型。", pending);
  auto opened = localfs::OpenDir(e->Dir);
  if (!opened.ok()) return "配图失败：" + opened.error().message();
  localfs::Store store = std::move(*opened);
  // Must come before imageSaver, which copies the store: tags set later would not reach the copy
  // that writes the pictures.
  tagStore(e, store);
  FillResult filled = fillImagePlaceholders(*text, imageSaver(e, store));
  (void)store.Close();
  *text = std::move(filled.text);
  return joinLines(filled.notes);
}

}  // namespace tevako::kernel::tool::files
