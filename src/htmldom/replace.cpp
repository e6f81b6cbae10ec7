// Replacing and deleting one numbered element of the tree, with the checks
// that keep a page whole: the skeleton stays, a fragment must close what it
// opens and must not swallow what follows it.
#include <string>
#include <string_view>
#include <vector>

#include "advise/advise.h"
#include "core/text.h"
#include "htmldom/document.h"
#include "htmldom/html5.h"
#include "htmldom/internal/page.h"
#include "htmldom/tokenizer.h"

namespace tevako::htmldom {

namespace internal {

// Edits a parsed document in place and turns each refusal into an error that joins the problem
// with advice. Replace finds the numbered node, has the fragment tried out in a small probe page,
// parses it against the node's parent, links the new nodes in and unlinks the old one; Delete only
// unlinks. The other checks come before the tree is touched. Losing the body shows only after the
// change and a fresh index(), so both methods then undo their step and index again.
const std::string_view kHint =
    "1) pagetree 或 findnode 看树；2) 只选 style、script、img 或某个 section/header 的编号（不要选 "
    "html/head/body）；3) 改一块用 readnode 再 replacenode（html 只写这一块标签）；4) 删一块用 deletenode，不要把 "
    "html 交空。改一句文案仍用 replacetext。禁止 writefile 覆盖大页。";

core::Error refusal(std::string_view problem, std::string_view fix) { return core::Error(advise::Text(problem, fix)); }

namespace {

constexpr std::string_view kSlotID = "quarn-dom-slot";
constexpr std::string_view kTailID = "quarn-dom-tail";

// Sets the fragment in a div with a known id, followed by a paragraph with another, and looks for
// both after parsing. In "<style>a{}" the style takes the rest of the probe page as its text, so
// the paragraph never becomes an element. The test is whether the ids can be found, not where they
// sit.
core::Status checkFragment(std::string_view fragment) {
  std::string page = "<!DOCTYPE html><html><head><title>x</title></head><body><div id=\"";
  page += kSlotID;
  page += "\">";
  page += fragment;
  page += "</div><p id=\"";
  page += kTailID;
  page += "\">x</p></body></html>";
  auto doc = Parse(page);
  if (!doc.ok()) {
    return refusal("这一块 HTML 无法解析：" + doc.error().message() + "。原文件未改", kHint);
  }
  if (!findByID(doc->root(), kTailID)) {
    return refusal("这一块 HTML 没有正确闭合，解析后会把后面的内容吞掉。原文件未改",
                   "换 style 必须带 </style>，换 script 必须带 </script>。请重新 readnode，改完后连结束标签一起交回。" +
                       std::string(kHint));
  }
  if (!findByID(doc->root(), kSlotID)) {
    return refusal("这一块 HTML 破坏了容器结构。原文件未改", "只交要换的那一个节点。" + std::string(kHint));
  }
  return core::okStatus();
}

// The name of a style or script that `fragment` leaves open at its end.
std::string unclosedRawText(std::string_view fragment) {
  std::string open;
  Tokenizer tok(fragment);
  for (Token t = tok.next(); t.kind != TokenKind::kEnd; t = tok.next()) {
    // A self-closing form counts as an opening, because HTML ignores the slash on these two
    // elements.
    if ((t.kind == TokenKind::kStartTag || t.kind == TokenKind::kSelfClosingTag) &&
        (t.name == "style" || t.name == "script")) {
      open = t.name;
    } else if (t.kind == TokenKind::kEndTag && !open.empty() && t.name == open) {
      open.clear();
    }
  }
  return open;
}

// Keeps the order of the nodes and drops only blank text, so a fragment of nothing but white space
// ends up as an empty list.
std::vector<Node*> dropEmptyText(const std::vector<Node*>& nodes) {
  std::vector<Node*> out;
  for (Node* n : nodes) {
    if (n->type == NodeType::kText && core::text::trim(n->data).empty()) continue;
    out.push_back(n);
  }
  return out;
}

// Compares exactly, so names must come in lower case; "header" does not match "head".
bool skeleton(std::string_view tag) { return tag == "html" || tag == "head" || tag == "body"; }

}  // namespace

// Returns a fragment that passes unchanged. Otherwise it closes one open style or script and tests
// again: "<style>a{}" becomes "<style>a{}" plus a line with "</style>". If that fails too, the
// first error is returned, as it describes the text the caller sent. ReplaceInSource calls this
// again to splice the same text that Replace parsed.
core::Result<std::string> prepareFragment(std::string_view fragment) {
  core::Status first = checkFragment(fragment);
  if (first.ok()) return std::string(fragment);
  const std::string open = unclosedRawText(fragment);
  if (open.empty()) return std::move(first).error();
  std::string amended(fragment);
  amended += "\n</" + open + ">";
  if (!checkFragment(amended).ok()) return std::move(first).error();
  return amended;
}

}  // namespace internal

using internal::kHint;
using internal::refusal;

core::Status Document::Replace(std::string_view number, std::string_view fragment) {
  const Found f = Find(number);
  if (!f.found) {
    return refusal("没有节点 " + std::string(number) + "。原文件未改",
                   "请先 pagetree 看当前编号，再 readnode 取要改的那一块，html 参数只交这一块。" + std::string(kHint));
  }
  if (internal::skeleton(f.tag)) {
    return refusal("节点 " + std::string(number) + " 是整页骨架 <" + f.tag + ">，不能 replacenode。原文件未改", kHint);
  }
  Node* old = f.node;
  Node* parent = old->parent;
  if (!parent) {
    return refusal("节点 " + std::string(number) + " 位置无效。原文件未改", "请重新 pagetree 再换。" + std::string(kHint));
  }
  TEVAKO_ASSIGN_OR_RETURN(const std::string prepared, internal::prepareFragment(fragment));
  // The parent gives the parsing context: a <tr> is kept inside a <tbody> but dropped inside a
  // <div>.
  auto parsed = parseFragment(*tree_, prepared, *parent);
  if (!parsed.ok()) {
    return refusal("这一块 HTML 无法解析：" + parsed.error().message() + "。原文件未改", kHint);
  }
  const std::vector<Node*> nodes = internal::dropEmptyText(*parsed);
  if (nodes.empty()) return refusal("html 参数解析后没有元素。原文件未改", kHint);
  for (const Node* n : nodes) {
    if (n->isElement() && internal::skeleton(n->data)) {
      return refusal("html 参数带了整页骨架 <" + std::string(n->data) + ">。原文件未改", kHint);
    }
  }
  // Read before the change, so a page that had no body to begin with is not refused for lacking
  // one.
  const bool hadBody = Element("body") != nullptr;
  // The old node marks the place and must stay linked until all the new ones are in; this also
  // keeps their order.
  for (Node* n : nodes) insertBefore(parent, n, old);
  removeChild(parent, old);
  index();
  if (hadBody && !Element("body")) {
    // Put the old element back, so that a refusal leaves the tree as it was.
    insertBefore(parent, old, nodes.front());
    // Unlinked only now, since the first new node marked the place for the old one.
    for (Node* n : nodes) removeChild(parent, n);
    index();
    return refusal(
        "替换后整页丢掉了 body，已拒绝写入。这次换的范围过大或 html 参数带了半截页面。<header> 是页眉不是 <head>",
        kHint);
  }
  return core::okStatus();
}

core::Status Document::Delete(std::string_view number) {
  const Found f = Find(number);
  if (!f.found) {
    return refusal("没有节点 " + std::string(number) + "。原文件未改",
                   "请先 pagetree 或 findnode 看当前编号，再 deletenode。" + std::string(kHint));
  }
  if (internal::skeleton(f.tag)) {
    return refusal("节点 " + std::string(number) + " 是整页骨架 <" + f.tag + ">，不能 deletenode。原文件未改", kHint);
  }
  Node* parent = f.node->parent;
  if (!parent) {
    return refusal("节点 " + std::string(number) + " 位置无效。原文件未改", "请重新 pagetree 再删。" + std::string(kHint));
  }
  const bool hadBody = Element("body") != nullptr;
  // Saved before the removal, as the undo needs it to find the old place; null for a last child.
  Node* next = f.node->nextSibling;
  removeChild(parent, f.node);
  index();
  if (hadBody && !Element("body")) {
    insertBefore(parent, f.node, next);
    index();
    return refusal("删除后整页丢掉了 body，已拒绝写入", "不要删 html/head/body。" + std::string(kHint));
  }
  return core::okStatus();
}

}  // namespace tevako::htmldom
