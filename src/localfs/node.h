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

}  // namespace tevako::localfs
