/*
 * Renders outline nodes in two forms, a complete JSON object and an indented text with a size
 * limit. Both walk the tree recursively, parent before children. For the text, one Printer carries
 * the output and the truncation flag across all roots, so the limit applies to the outline as a
 * whole and not to each tree.
 */
#include "browser/semantic.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace tevako::browser {

namespace {

// The outline's size budget: the model reads it beside a whole tool reply.
constexpr size_t kBudgetBytes = 2500;

// Optional fields are left out at their empty or zero value, but "visible" is written even when
// false, so a reader need not assume a default.
void writeNode(core::json::Writer& w, const SemanticNode& n) {
  w.beginObject();
  w.key("id").string(n.ID);
  w.key("role").string(n.Role);
  if (!n.Tag.empty()) w.key("tag").string(n.Tag);
  if (!n.Class.empty()) w.key("class").string(n.Class);
  if (!n.Name.empty()) w.key("name").string(n.Name);
  if (!n.Value.empty()) w.key("value").string(n.Value);
  if (!n.Description.empty()) w.key("description").string(n.Description);
  if (n.Level != 0) w.key("level").number(n.Level);
  w.key("visible").boolean(n.Visible);
  if (n.StartLine != 0) w.key("start_line").number(n.StartLine);
  if (n.EndLine != 0) w.key("end_line").number(n.EndLine);
  if (!n.Children.empty()) {
    w.key("children").beginArray();
    for (const SemanticNode& c : n.Children) writeNode(w, c);
    w.endArray();
  }
  w.endObject();
}

struct Printer {
  std::string out;
  bool truncated = false;

  void visit(const SemanticNode& n, int depth) {
    if (truncated) return;
    // Checked before a node, so lines are never cut: at 2,499 bytes one more full line is written
    // and the text may exceed the budget. The flag is set only when a further node is reached, and
    // it then stops all remaining siblings and roots.
    if (out.size() >= kBudgetBytes) {
      truncated = true;
      return;
    }
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "- " + n.Role;
    if (!n.Name.empty()) out += " " + core::text::quote(n.Name);
    if (!n.Value.empty()) out += " (val=" + core::text::quote(n.Value) + ")";
    out += " [id=" + n.ID;
    // A tag equal to the role adds nothing: role and tag "button", id 7 and class "primary" print
    // as `- button [id=7, class=primary, visible=true]`.
    if (!n.Tag.empty() && n.Tag != n.Role) out += ", tag=" + n.Tag;
    if (!n.Class.empty()) out += ", class=" + n.Class;
    if (n.Level > 0) out += fmt::format(", level={}", n.Level);
    out += n.Visible ? ", visible=true" : ", visible=false";
    // An unset or reversed range, such as 12 to 9, is not printed.
    if (n.StartLine > 0 && n.EndLine >= n.StartLine) out += fmt::format(", lines={}-{}", n.StartLine, n.EndLine);
    out += "]\n";
    for (const SemanticNode& c : n.Children) visit(c, depth + 1);
  }
};

}  // namespace

std::string toJson(const SemanticNode& n) {
  core::json::Writer w;
  writeNode(w, n);
  return w.take();
}

std::string FormatSemanticTree(const std::vector<const SemanticNode*>& nodes) {
  Printer p;
  for (const SemanticNode* n : nodes) {
    if (n) p.visit(*n, 0);
  }
  if (p.truncated) p.out += "# ... [后续节点已截断，整体严格控制在 800 Token 内]\n";
  // This is a view into `p.out`, which must stay unchanged until the copy is made below.
  std::string_view trimmed = core::text::trim(p.out);
  if (trimmed.empty()) return "# 页面无可见语义节点\n";
  return std::string(trimmed) + "\n";
}

// The pointers refer to the caller's elements and are used only during this call.
std::string FormatSemanticTree(const std::vector<SemanticNode>& nodes) {
  std::vector<const SemanticNode*> ptrs;
  ptrs.reserve(nodes.size());
  for (const SemanticNode& n : nodes) ptrs.push_back(&n);
  return FormatSemanticTree(ptrs);
}

}  // namespace tevako::browser
