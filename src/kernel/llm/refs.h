// References and attachments in user text.
//
// The page writes every attachment of a chat message into its text as
// "[[ref:" PATH "|" LABEL "]]": a site file, a piece of text selected in the
// editor ("snippet:…") or one element of a page picked in the preview
// ("node:" page "~" number). These helpers recognise the references, tell
// their kinds apart, describe them to the models and find the images a text
// names. Pure functions on text: nothing here reads a file. Safe on any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::llm {

// One reference as read from a message.
struct Attach {
  std::string Path;  // trimmed
  std::string Name;  // the label, trimmed (may be empty)

  friend bool operator==(const Attach&, const Attach&) = default;
};

// The references of `text` in order of appearance; a path that is blank or
// was seen before is skipped (the first occurrence keeps its label).
std::vector<Attach> InputRefs(std::string_view text);

// The trimmed path begins with "snippet:" (selected text, not a file).
bool SnippetPath(std::string_view path);
// The trimmed path begins with "node:" (a page element, not a file).
bool NodePath(std::string_view path);
// The page of a DOM-node reference: the trimmed path without "node:", and
// without its "~" + number ending when the part after the last "~" is one
// or more ASCII digits; otherwise the text after "node:" whole.
std::string NodePage(std::string_view path);
// SnippetPath or NodePath: names no file and must never be uploaded.
bool VirtualRef(std::string_view path);

// The extension of the path's last "/"-segment (backslashes are not
// separators), lower-cased, is one of .png .jpg .jpeg .gif .webp .bmp .svg.
bool ImagePath(std::string_view path);
// The MIME type of the path's image extension; "" for .svg (never sent as
// pixels) and for every other extension.
std::string imageMIME(std::string_view path);

// The distinct site-relative image paths that `texts` name, in order of
// discovery: for each text, the text itself and then its decoded form, in
// each the paths of its references and then every image path that the
// image-path pattern finds (Windows drive paths, the browser screenshot
// caches, the page, material, document and draft folders). Virtual
// references and non-image paths are left out.
std::vector<std::string> CollectImageRels(const std::vector<std::string>& texts);

// The attachment table of `text` for a prompt ("序号 | 种类 | 名称 | 路径 |
// 说明" and one row per reference), or "无" when it has none.
std::string AttachmentNote(std::string_view text);
// AttachmentNote with a row per inline Base64 image ("data:image/…;base64,")
// added after the references, numbered on from them.
std::string PaintAttachNote(std::string_view text);

// `text` with every reference replaced by a bracketed short form:
// "[引用片段 label]", "[DOM 节点 label page]", "[图片 label path]" or
// "[文件 label path]" (label: the trimmed label, or the trimmed path when
// it is empty). Callers trim the result.
std::string PlainRefs(std::string_view text);
// `text` with a line after every reference saying what it is: selected
// text, a page element (neither to be uploaded), or "本地路径：" + the path as
// written. A reference whose path is blank gets nothing. Callers trim.
std::string ClarifyRefs(std::string_view text);

}  // namespace tevako::kernel::llm
