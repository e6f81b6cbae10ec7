// Outline nodes and their text form: the one record and printer behind the
// accessibility outline of a rendered page and the source outline of a
// page file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tevako::browser {

struct SemanticNode {
  std::string ID;           // "id": what it holds is the builder's choice
  std::string Role;         // "role"
  std::string Tag;          // "tag", omitted when empty
  std::string Class;        // "class", omitted when empty
  std::string Name;         // "name", omitted when empty
  std::string Value;        // "value", omitted when empty
  std::string Description;  // "description", omitted when empty; never printed
  int64_t Level = 0;        // "level", omitted when zero
  bool Visible = false;     // "visible"
  int64_t StartLine = 0;    // "start_line", omitted when zero
  int64_t EndLine = 0;      // "end_line", omitted when zero
  std::vector<SemanticNode> Children;  // "children", omitted when empty
};

// The node's JSON object, keys in the order above.
std::string toJson(const SemanticNode& n);

// The outline text: one line per node, depth first, two blanks per level,
// stopping once 2,500 bytes are written (with a closing note). An empty
// outline is "# 页面无可见语义节点\n". Nodes are taken by pointer so that
// absent ones (null) can be skipped.
std::string FormatSemanticTree(const std::vector<const SemanticNode*>& nodes);
std::string FormatSemanticTree(const std::vector<SemanticNode>& nodes);

}  // namespace tevako::browser
