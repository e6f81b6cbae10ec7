// One entry of the site's resource tree.
#pragma once

#include <string>
#include <vector>

namespace tevako::localfs {

struct Node {
  std::string Name;      // display name
  std::string Resource;  // site-relative path
  bool Dir = false;      // a folder
  std::string Path;      // the page's URL path from its page meta
  std::string UUID;      // the CMS page identifier from its page meta
  bool InNav = false;
  bool Unpublished = false;
  bool Locked = false;    // this exact path is locked
  bool ReadOnly = false;  // this path or a folder above it is locked
  std::vector<Node> Children;
};

// The JSON object the page receives: "name", "resource", "dir", then
// "path", "uuid", "inNav", "unpublished", "locked", "readOnly" and
// "children" only when set (children recursively). Never fails.
std::string toJson(const Node& n);
// A list of nodes as a JSON array ("[]" when empty).
std::string toJson(const std::vector<Node>& nodes);

// Folders before files; otherwise the order given (a stable sort).
void sortTreeNodes(std::vector<Node>& nodes);

}  // namespace tevako::localfs
