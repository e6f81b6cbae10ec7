/*
 * Decides from a page's text whether it may be written, and makes shortened copies for reading.
 * The two checks work on the token stream alone and build no tree: CheckWrite looks at which
 * skeleton tags occur, CheckFragment counts start tags against end tags. SlimForRead does parse
 * the page, edits that tree in place and renders it, with the replaced text stored in the tree.
 * The markers it leaves are worded as a notice that the copy must not be written back.
 */
#include "htmldom/complete.h"

#include <map>
#include <string>

#include "core/text.h"
#include "htmldom/document.h"
#include "htmldom/internal/page.h"
#include "htmldom/tokenizer.h"

namespace tevako::htmldom {

namespace {

// The tokenizer reads a text in memory to its end and cannot fail, so the
// check has no "cannot tokenize" case.
core::Status CheckWriteImpl(std::string_view page) {
  // Each flag only goes from false to true, so repeated tags change nothing.
  bool html = false, head = false, body = false, bodyEnd = false, htmlEnd = false, doctype = false;
  Tokenizer tok(page);
  for (Token t = tok.next(); t.kind != TokenKind::kEnd; t = tok.next()) {
    switch (t.kind) {
      case TokenKind::kStartTag:
      case TokenKind::kSelfClosingTag:
        html = html || t.name == "html";
        head = head || t.name == "head";
        body = body || t.name == "body";
        break;
      case TokenKind::kEndTag:
        bodyEnd = bodyEnd || t.name == "body";
        htmlEnd = htmlEnd || t.name == "html";
        break;
      case TokenKind::kDoctype:
        doctype = true;
        break;
      default:
        break;
    }
  }
  // Comes before the next test, which a page with html and head but no body would also meet, so
  // that this case gets its own advice.
  if (head && !body) {
    return internal::refusal("HTML 不完整：有 head 没有 body，未落盘",
                             "补上 <body>…</body> 后再 writefile；<header> 是页眉不是 head。已有页改一句用 replacetext。");
  }
  if ((html || doctype) && !body) {
    return internal::refusal("HTML 不完整：缺少 body，未落盘",
                             "写成完整 <html><head>…</head><body>…</body></html> 再提交，不要交截断残页。");
  }
  // A text cut off as "<html><body><p>hi" stops here: body was seen, its end tag was not. A bare
  // "<p>hi</p>" sets no flag and passes every test.
  if (body && !bodyEnd) {
    return internal::refusal("HTML 不完整：body 没有结束标签，未落盘，避免截断残页覆盖原文件",
                             "把 </body></html> 写全后再 writefile；已有页不要整页覆盖，改一句用 replacetext。");
  }
  if (html && !htmlEnd) {
    return internal::refusal("HTML 不完整：html 没有结束标签，未落盘，避免截断残页覆盖原文件",
                             "把 </html> 写全后再提交；已有页改一句用 replacetext。");
  }
  return core::okStatus();
}

bool base64Byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// The first inline image "data:image/…base64,<payload>" replaced by the
// marker; unchanged when there is none or its payload is empty.
bool clipOneBase64(std::string& text) {
  // Lower-casing ASCII keeps every byte where it was, so offsets found in
  // the folded copy hold in the text.
  const std::string lower = core::text::lowerAscii(text);
  const size_t start = lower.find("data:image/");
  if (start == std::string::npos) return false;
  const size_t comma = lower.find("base64,", start);
  if (comma == std::string::npos) return false;
  // 7 is the length of "base64,". In "data:image/png;base64,AAAA" the payload starts at 22 and
  // ends at 26, so the marker reports 4 characters.
  const size_t payload = comma + 7;
  size_t end = payload;
  while (end < text.size() && base64Byte(text[end])) ++end;
  // Returning false without a replacement also ends the loop in clipBase64.
  if (end == payload) return false;
  text.replace(start, end - start, "【阅读稿勿写回 内联图约" + std::to_string(end - payload) + "字】");
  return true;
}

// The loop ends because each round takes out a "data:image/" and the marker put in its place
// contains none.
bool clipBase64(std::string& text) {
  bool changed = false;
  while (clipOneBase64(text)) changed = true;
  return changed;
}

// Copies `s`, clips it, and gives the clipped text to `keep` when changed.
template <class Keep>
bool clipInto(std::string_view s, Keep keep) {
  // Text without the prefix is turned away before it is copied.
  if (!internal::containsFolded(s, "data:image/")) return false;
  std::string text(s);
  if (!clipBase64(text)) return false;
  // The string lives only until this function returns, so the callback has to store it;
  // SlimForRead does so with tree.keep.
  keep(text);
  return true;
}

void setOnlyText(Tree& tree, Node* e, std::string_view text) {
  while (e->firstChild) removeChild(e, e->firstChild);
  Node* t = tree.make(NodeType::kText);
  // The caller passes a temporary string, hence the copy kept by the tree.
  t->data = tree.keep(text);
  appendChild(e, t);
}

}  // namespace

core::Status CheckWrite(std::string_view page) { return CheckWriteImpl(page); }

core::Status CheckFragment(std::string_view text) {
  // Without "<" there can be no tag, so plain text needs no tokenizing.
  if (text.find('<') == std::string_view::npos) return core::okStatus();
  // Ordered by name, so that the element named is always the same one.
  std::map<std::string, int> open;
  Tokenizer tok(text);
  for (Token t = tok.next(); t.kind != TokenKind::kEnd; t = tok.next()) {
    if (t.kind == TokenKind::kStartTag && !isVoid(t.name)) {
      ++open[t.name];
    } else if (t.kind == TokenKind::kEndTag && !isVoid(t.name)) {
      auto it = open.find(t.name);
      // The count stays at zero or above, so a surplus end tag cannot pay for a later start tag:
      // "</p><p>" still leaves p open. Nesting order is not compared.
      if (it != open.end() && it->second > 0) --it->second;
    }
  }
  for (const auto& [name, count] : open) {
    if (count > 0) {
      return internal::refusal("<" + name + "> 没有结束标签，原文件未改",
                               "把 </" + name + "> 写进这一块再 replacenode；style 必须带 </style>，script 必须带 </script>。");
    }
  }
  return core::okStatus();
}

ReadingCopy SlimForRead(std::string_view page, size_t limit) {
  // Holds the input as given, since rendering the parsed tree could change its spelling even where
  // nothing was clipped.
  ReadingCopy unchanged{std::string(page), false};
  auto doc = Parse(page);
  if (!doc.ok()) return unchanged;
  Tree& tree = doc->tree();
  bool changed = false;
  walk(doc->root(), [&](Node* n) {
    if (n->type == NodeType::kText) {
      changed |= clipInto(n->data, [&](const std::string& t) { n->data = tree.keep(t); });
      return;
    }
    if (!n->isElement()) return;
    for (Attribute& a : n->attrs) {
      changed |= clipInto(a.val, [&](const std::string& t) { a.val = tree.keep(t); });
    }
    if (n->data != "style" && n->data != "script") return;
    const std::string body = Text(n);
    const size_t chars = core::text::count(body);
    // An element is visited before its text, so the length counted here still includes inline
    // images. A shorter body is left, and its images are clipped when the walk reaches the text
    // node.
    if (chars < limit) return;
    setOnlyText(tree, n,
                "/* 【阅读稿勿写回】" + std::string(n->data == "script" ? "脚本" : "样式") + "约" + std::to_string(chars) +
                    "字，改这一块用 pagetree / readnode / replacenode */");
    changed = true;
  });
  if (!changed) return unchanged;
  return {doc->HTML(), true};
}

}  // namespace tevako::htmldom
