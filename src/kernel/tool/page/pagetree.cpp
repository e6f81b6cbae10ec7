/*
 * Renders a page's source as a compact outline, with the semantic tree first and one line per
 * numbered element after it. pageTreeText parses the text once and uses that document both for
 * sourceSemanticTree and for the items that formatTreeLine describes. Previews pass through
 * clipPreview, which folds line breaks away, so that a long style or script still takes a single
 * line.
 */
#include "kernel/tool/page/pagetree.h"

#include <set>

#include <fmt/format.h>

#include "core/regex.h"
#include "core/text.h"
#include "htmldom/document.h"
#include "kernel/text/strings.h"
#include "kernel/tool/page/semtree.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::page {

namespace {

using htmldom::Attr;

// The source of an image-like element: its src, else its href.
void imageSource(std::string& out, const htmldom::Node* e) {
  if (std::string_view alt = Attr(e, "alt"); !alt.empty()) out += " alt=" + clipPreview(alt, 40);
  if (std::string_view prompt = Attr(e, "data-image-prompt"); !prompt.empty()) {
    out += " prompt=" + clipPreview(prompt, 80);
  }
  std::string_view v = Attr(e, "src");
  if (v.empty()) v = Attr(e, "href");
  // ASCII lower-casing keeps the byte offsets of the value.
  if (const size_t at = core::text::lowerAscii(v).find("base64,"); at != std::string::npos) {
    // The payload may be hundreds of kilobytes: only its size and head.
    const std::string_view payload = v.substr(at + 7);
    // For "data:image/png;base64,AAAA" the marker is found at offset 15, the payload starts at 22,
    // and the line reports 4 characters and the head "AAAA".
    out += fmt::format(" Base64共{}字 开头={}", payload.size(), clipPreview(payload, 48));
  } else if (!v.empty()) {
    out += " src=" + clipPreview(v, 80);
  }
}

// Blank text adds nothing at all, so the label does not appear without a preview behind it.
void appendPreview(std::string& out, std::string_view raw, size_t limit) {
  std::string preview = clipPreview(raw, limit);
  if (!preview.empty()) out += " 预览:" + preview;
}

}  // namespace

std::string foldSpace(std::string_view text) { return kernel::text::join(kernel::text::fields(text), " "); }

// Folding comes before the cut so that the limit is spent on text and not on indentation.
std::string clipPreview(std::string_view text, size_t limit) { return core::text::cut(foldSpace(text), limit); }

std::string uniqColors(std::string_view text, size_t limit) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const core::Match& m : core::findAll(tables().ColourToken, text)) {
    if (kept.size() >= limit) break;
    // The set holds lower-cased forms while the list keeps the original: "#FFF #fff #000" gives
    // "#FFF,#000".
    if (seen.insert(core::text::lower(m[0])).second) kept.emplace_back(m[0]);
  }
  return kernel::text::join(kept, ",");
}

std::string formatTreeLine(std::string_view number, std::string_view tag, const htmldom::Node* e) {
  std::string out = fmt::format("{} <{}", number, tag);
  if (std::string_view id = Attr(e, "id"); !id.empty()) out += fmt::format(" id={}", id);
  if (std::string_view cls = Attr(e, "class"); !cls.empty()) out += " class=" + clipPreview(cls, 40);
  // The size covers the element's whole subtree, so nested elements are counted again in each
  // ancestor and the sizes do not add up to that of the page.
  out += fmt::format("> 约{}字", core::text::count(htmldom::OuterHTML(e)));
  const std::string t = core::text::lowerAscii(tag);
  if (t == "img" || t == "svg" || t == "video" || t == "source") {
    imageSource(out, e);
  } else if (t == "style") {
    const std::string raw = htmldom::Text(e);
    if (std::string colours = uniqColors(raw, 6); !colours.empty()) out += " 色" + colours;
    appendPreview(out, raw, 400);
  } else if (t == "script") {
    appendPreview(out, htmldom::Text(e), 400);
  } else if (t != "html" && t != "head" && t != "body") {
    if (std::string text = clipPreview(htmldom::Text(e), 60); !text.empty()) out += " " + text;
  }
  return out;
}

std::string pageTreeText(std::string_view path, std::string_view text) {
  auto doc = htmldom::Parse(text);
  // A parse failure comes back as ordinary reply text, so the caller cannot tell it from an
  // outline by type.
  if (!doc.ok()) return doc.error().message();
  std::string out = fmt::format(
      "DOM {} 共 {} 字，{} 个节点。语义树在前，源码目录在后。语义树按标签推断角色，不是浏览器渲染结果。id=n 编号可 "
      "readnode / replacenode；id=L 行号没有独立编号，改字用 replacetext。要源文件请改用 readhtml。不要 writefile "
      "整页。\n",
      path, core::text::count(text), doc->list().size());
  out += "【语义树】\n";
  out += sourceSemanticTree(&*doc, text);
  out += "【源码目录】style、script、图片和可改区块：\n";
  for (const htmldom::Item& item : doc->list()) out += formatTreeLine(item.ID, item.Tag, item.node) + "\n";
  return std::string(core::text::trim(out));
}

}  // namespace tevako::kernel::tool::page
