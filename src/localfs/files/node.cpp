/*
 * Writes resource nodes as JSON, children nested to full depth, and puts folders ahead of files in
 * a node list.
 */
#include "localfs/node.h"

#include <algorithm>

#include "core/json.h"

namespace tevako::localfs {

namespace {

void writeNode(core::json::Writer& w, const Node& n) {
  w.beginObject();
  w.key("name").string(n.Name);
  w.key("resource").string(n.Resource);
  w.key("dir").boolean(n.Dir);
  // From here on, empty strings, false marks and empty child lists are left out, so a reader must
  // take a missing key as empty or false.
  if (!n.Path.empty()) w.key("path").string(n.Path);
  if (!n.UUID.empty()) w.key("uuid").string(n.UUID);
  if (n.InNav) w.key("inNav").boolean(true);
  if (n.Unpublished) w.key("unpublished").boolean(true);
  if (n.Locked) w.key("locked").boolean(true);
  if (n.ReadOnly) w.key("readOnly").boolean(true);
  if (!n.Children.empty()) {
    w.key("children").beginArray();
    for (const Node& c : n.Children) writeNode(w, c);
    w.endArray();
  }
  w.endObject();
}

}  // namespace

std::string toJson(const Node& n) {
  core::json::Writer w;
  writeNode(w, n);
  return w.take();
}

std::string toJson(const std::vector<Node>& nodes) {
  core::json::Writer w;
  w.beginArray();
  for (const Node& n : nodes) writeNode(w, n);
  w.endArray();
  return w.take();
}

// Sorts only the given list, not the children. Stability keeps the order within each group: b.txt,
// z/, a/ becomes z/, a/, b.txt.
void sortTreeNodes(std::vector<Node>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Node& a, const Node& b) { return a.Dir && !b.Dir; });
}

}  // namespace tevako::localfs
