/*
 * Reads the "[[ref:path|label]]" marks in user text, sorts them into snippets, page nodes, images
 * and other files, and rewrites or tabulates them for prompts. The table starts from InputRefs,
 * which trims and deduplicates, while PlainRefs and ClarifyRefs replace each mark where it stands,
 * repeats included. The kind tests look at the text of a path alone, so a path need not exist.
 * CollectImageRels also searches the prose around the marks for image paths.
 */
#include "kernel/llm/refs.h"

#include <set>

#include "core/site_path.h"
#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/llm/internal/patterns.h"

namespace tevako::kernel::llm {

namespace {

using internal::kRefPattern;

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The extension of the last "/"-segment, dot included, ASCII lower-cased.
std::string extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return core::text::lowerAscii(last.substr(dot));
}

enum class Kind { kSnippet, kNode, kImage, kFile };

Kind kindOf(std::string_view path, std::string_view label) {
  if (SnippetPath(path)) return Kind::kSnippet;
  if (NodePath(path)) return Kind::kNode;
  // The virtual kinds are tested first, so "snippet:a.png" stays a snippet. The label counts too:
  // path "文档/x" with label "a.png" is an image.
  if (ImagePath(core::text::trim(path)) || ImagePath(core::text::trim(label))) return Kind::kImage;
  return Kind::kFile;
}

// The trimmed label, or the trimmed path when the label is empty.
std::string shownName(std::string_view path, std::string_view label) {
  std::string l = trimmed(label);
  return l.empty() ? trimmed(path) : l;
}

// Quotes and closing punctuation that prose puts around a path.
std::string_view trimPathPunct(std::string_view s) {
  static constexpr std::string_view kMarks[] = {"`", "\"", "'", "。", "；", ";", "）", ")"};
  // Marks can be nested, so passes repeat until one strips nothing: "`a.png`。" loses the first
  // backquote and "。" in pass one and the last backquote in pass two. Each mark is removed as a
  // whole string, which keeps multi-byte punctuation from being split.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::string_view m : kMarks) {
      if (core::path::startsWith(s, m)) {
        s.remove_prefix(m.size());
        again = true;
      }
      if (s.size() >= m.size() && s.substr(s.size() - m.size()) == m) {
        s.remove_suffix(m.size());
        again = true;
      }
    }
  }
  return s;
}

}  // namespace

std::vector<Attach> InputRefs(std::string_view text) {
  std::vector<Attach> out;
  std::set<std::string, std::less<>> seen;
  for (const core::Match& m : core::findAll(kRefPattern, text)) {
    std::string path = trimmed(m[1]);
    // The insert both tests and records the path, and must come before the move below empties it.
    if (path.empty() || !seen.insert(path).second) continue;
    out.push_back(Attach{std::move(path), trimmed(m[2])});
  }
  return out;
}

bool SnippetPath(std::string_view path) { return core::path::startsWith(core::text::trim(path), "snippet:"); }

bool NodePath(std::string_view path) { return core::path::startsWith(core::text::trim(path), "node:"); }

std::string NodePage(std::string_view path) {
  std::string_view s = core::text::trim(path);
  if (core::path::startsWith(s, "node:")) s.remove_prefix(5);
  // The last "~" decides, so "node:a~1~2" gives "a~1", while "node:a~b" gives "a~b" because "b" is
  // no number.
  size_t tilde = s.rfind('~');
  if (tilde == std::string_view::npos) return std::string(s);
  std::string_view num = s.substr(tilde + 1);
  if (num.empty()) return std::string(s);
  for (char c : num) {
    if (c < '0' || c > '9') return std::string(s);
  }
  return std::string(s.substr(0, tilde));
}

bool VirtualRef(std::string_view path) { return SnippetPath(path) || NodePath(path); }

bool ImagePath(std::string_view path) {
  std::string ext = extension(path);
  // An .svg path is an image here although imageMIME gives "" for it, so a true result does not
  // promise a MIME type.
  return ext == ".svg" || !imageMIME(path).empty();
}

std::string imageMIME(std::string_view path) {
  std::string ext = extension(path);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "";
}

std::vector<std::string> CollectImageRels(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto consider = [&](std::string_view candidate) {
    std::string decoded = core::DecodeRel(candidate);
    // This view points into decoded, so the set and the result below each store their own copy.
    std::string_view p = trimPathPunct(decoded);
    if (p.empty() || seen.count(p) || VirtualRef(p) || !ImagePath(p)) return;
    seen.emplace(p);
    out.emplace_back(p);
  };
  auto scan = [&](std::string_view text) {
    for (const core::Match& m : core::findAll(kRefPattern, text)) consider(m[1]);
    // A path inside a reference can match this pattern as well; the seen set lets it through once.
    for (const core::Match& m : core::findAll(internal::kImagePathPattern, text)) consider(m[0]);
  };
  for (const std::string& text : texts) {
    scan(text);
    // Some paths match only after decoding. What both scans find is listed once, at its first
    // position.
    scan(core::DecodeRel(text));
  }
  return out;
}

// Writes exactly one row per InputRefs entry; PaintAttachNote relies on that to continue the
// numbering.
std::string AttachmentNote(std::string_view text) {
  std::vector<Attach> refs = InputRefs(text);
  if (refs.empty()) return "无";
  std::string out = "序号 | 种类 | 名称 | 路径 | 说明\n";
  int n = 0;
  for (const Attach& a : refs) {
    std::string kind, path, note;
    Kind k = kindOf(a.Path, a.Name);
    switch (k) {
      case Kind::kSnippet:
        kind = "引用片段";
        path = "无";
        note = "选中的文字已在用户输入里，不是文件，不要上传";
        break;
      case Kind::kNode:
        kind = "DOM节点";
        path = NodePage(a.Path);
        note = "整块原文已在用户输入里，不是文件，不要上传，按这一块改";
        break;
      case Kind::kImage:
      case Kind::kFile:
        kind = k == Kind::kImage ? "图片" : "文件";
        path = a.Path;
        note = "无";
        break;
    }
    std::string name = a.Name.empty() ? a.Path : a.Name;
    for (char& c : name) {
      // A label may contain "|", which would add a column to the row, so "a|b" is shown as "a/b".
      // A path taken from a reference cannot contain it.
      if (c == '|') c = '/';
    }
    out += std::to_string(++n) + " | " + kind + " | " + name + " | " + path + " | " + note + "\n";
  }
  out.pop_back();
  return out;
}

std::string PaintAttachNote(std::string_view text) {
  size_t images = core::findAll(internal::kInlineImageHeader, text).size();
  std::string note = AttachmentNote(text);
  if (images == 0) return note;
  std::string out;
  size_t n = 0;
  if (note == "无") {
    out = "序号 | 种类 | 名称 | 路径 | 说明\n";
  } else {
    out = note + "\n";
    // With two references and one inline image, n starts at 2 and the image becomes row 3, named
    // 配图参考3.
    n = InputRefs(text).size();
  }
  for (size_t i = 0; i < images; ++i) {
    std::string num = std::to_string(++n);
    out += num + " | BASE64 | 配图参考" + num + " | 无 | 在用户输入的配图说明里，是参考图，生成时要带上，不要丢掉\n";
  }
  out.pop_back();
  return out;
}

std::string PlainRefs(std::string_view text) {
  return core::replaceAll(kRefPattern, text, [](const core::Match& m) {
    // With an empty label the path stands in for it, so "[[ref:文档/a.png|]]" becomes "[图片 文档/a.png
    // 文档/a.png]".
    std::string label = shownName(m[1], m[2]);
    switch (kindOf(m[1], m[2])) {
      case Kind::kSnippet:
        return "[引用片段 " + label + "]";
      case Kind::kNode:
        return "[DOM 节点 " + label + " " + NodePage(m[1]) + "]";
      case Kind::kImage:
        return "[图片 " + label + " " + trimmed(m[1]) + "]";
      case Kind::kFile:
        break;
    }
    return "[文件 " + label + " " + trimmed(m[1]) + "]";
  });
}

std::string ClarifyRefs(std::string_view text) {
  return core::replaceAll(kRefPattern, text, [](const core::Match& m) {
    // The mark itself is kept and the explanation goes on a new line after it, so the result can
    // still be read by InputRefs.
    std::string out(m[0]);
    if (core::text::trim(m[1]).empty()) return out;
    if (SnippetPath(m[1])) return out + "\n引用片段，不是文件，不要上传";
    if (NodePath(m[1])) {
      return out + "\n用户指定的整块 DOM 节点，不是文件，不要上传。按下面原文改这一块，不要猜别的区块";
    }
    return out + "\n本地路径：" + std::string(m[1]);
  });
}

}  // namespace tevako::kernel::llm
