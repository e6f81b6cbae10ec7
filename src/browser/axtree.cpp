/*
 * Turns the open page into a short text outline. FetchSemanticTree first surveys the rendered DOM
 * by script, then asks the browser for its accessibility tree, parses both replies into plain
 * structs and lets Pruner reduce the tree to the nodes worth showing. The survey serves twice: it
 * removes nodes that are not visible and supplies their classes, and it is the source of the
 * fallback list when the tree is missing or has at most one node.
 */
#include "browser/axtree.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "browser/session.h"
#include "core/json.h"
#include "core/text.h"

namespace tevako::browser {

namespace {

using Json = nlohmann::json;

// Walks deeper than this are cut: the outline is short by design.
constexpr int kMaxDepth = 10;
constexpr size_t kMaxText = 60;

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// No object under the key gives nullopt; an object without "value" gives a value holding JSON
// null. rawValString reads both as "".
std::optional<rawAXValue> axValue(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  rawAXValue v;
  v.Type = str(*it, "type");
  if (auto val = it->find("value"); val != it->end()) v.Value = *val;
  return v;
}

// Name, value and description longer than 60 characters: the first 60 and "...".
std::string cut60(const std::string& s) {
  if (core::text::count(s) <= kMaxText) return s;
  return core::text::prefix(s, kMaxText) + "...";
}

// `index` holds pointers into the caller's node vector, which must stay unchanged while prune
// runs. `dom` may be null, which skips the visibility check.
struct Pruner {
  std::unordered_map<std::string, const rawAXNode*> index;
  const DomMap* dom;

  // Returns a list because a dropped wrapper is replaced by its children: none, one or several
  // nodes may come back for one input node.
  std::vector<SemanticNode> prune(const rawAXNode* n, int depth) {
    // A hidden node takes its whole subtree with it, unlike an ignored one below. The root has
    // depth 0, so nodes at depth 10 are still kept.
    if (!n || depth > kMaxDepth || isHiddenAXNode(*n)) return {};
    std::string role = rawValString(n->Role);
    std::string name = rawValString(n->Name);
    std::string value = rawValString(n->Value);
    std::string desc = rawValString(n->Description);
    std::vector<SemanticNode> children;
    for (const std::string& id : n->ChildIDs) {
      auto it = index.find(id);
      // Child ids without a node in the reply are passed over.
      if (it == index.end()) continue;
      for (SemanticNode& c : prune(it->second, depth + 1)) children.push_back(std::move(c));
    }
    if (role == "InlineTextBox") return {};
    // The browser ignores the node itself, but its descendants may matter, so they move up into
    // its place.
    if (n->Ignored) return children;
    bool container = role.empty() || role == "none" || role == "div" || role == "generic" || role == "group" ||
                     role == "paragraph" || role == "StaticText";
    // A container with a name or value stays: a named group is printed, a bare one gives way to
    // its children.
    if (container && name.empty() && value.empty()) return children;

    int64_t level = 0;
    for (const rawAXProp& p : n->Properties) {
      if (p.Name == "level") {
        level = parseLevel(rawValString(p.Value));
        break;
      }
    }
    SemanticNode out;
    // The backend id is preferred because the click and fill actions resolve numeric selectors as
    // backend node ids.
    out.ID = n->BackendDOMNodeID != 0 ? std::to_string(n->BackendDOMNodeID) : n->NodeID;
    out.Role = role;
    out.Tag = defaultTagForRole(role, level);
    out.Visible = true;
    if (dom && !name.empty()) {
      // The key must match the survey's form: a level 2 heading named "News" is looked up as
      // "h2:News". Without a match the node stays, with the tag guessed from its role.
      if (auto it = dom->find(out.Tag + ":" + name); it != dom->end()) {
        // Drops the children gathered above as well.
        if (!it->second.Visible) return {};
        out.Tag = it->second.Tag;
        out.Class = it->second.Class;
      }
    }
    // Shortened only after the lookup, since the survey keys hold the full text.
    out.Name = cut60(name);
    out.Value = cut60(value);
    out.Description = cut60(desc);
    out.Level = level;
    out.Children = std::move(children);
    return {std::move(out)};
  }
};

}  // namespace

// Keys each element by tag and text, taking the first non-blank of innerText, value and alt with
// runs of white space collapsed, as in "a:Home". Elements with the same tag and text share a key,
// and the last in document order wins.
const char* const kDomSurveyScript = R"JS((() => {
  const out = {};
  const els = document.querySelectorAll('h1, h2, h3, h4, h5, h6, a, button, input, select, textarea, form, [role]');
  for (const el of els) {
    const cs = window.getComputedStyle(el);
    const r = el.getBoundingClientRect();
    const hidden = cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0' ||
      el.getAttribute('aria-hidden') === 'true' || (r.width <= 0 && r.height <= 0);
    let text = '';
    for (const t of [el.innerText, el.value, el.getAttribute('alt')]) {
      if (typeof t === 'string' && t.trim() !== '') { text = t; break; }
    }
    text = text.trim().replace(/\s+/g, ' ');
    const tag = el.tagName.toLowerCase();
    const cls = typeof el.className === 'string' ? el.className.trim() : '';
    out[tag + ':' + text] = { tag: tag, class: cls, id: el.getAttribute('id') || '', visible: !hidden };
  }
  return out;
})())JS";

std::string rawValString(const std::optional<rawAXValue>& v) {
  if (!v || v->Value.is_null()) return "";
  const Json& j = v->Value;
  // Numbers are rounded to whole ones, so a level of 2.0 reads "2" and parseLevel can take it.
  if (j.is_number()) return fmt::format("{}", std::llround(j.get<double>()));
  if (j.is_string()) return std::string(core::text::trim(j.get<std::string>()));
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  std::string s = core::json::write(j);
  if (s.size() >= 1 && s.front() == '"') s.erase(0, 1);
  if (s.size() >= 1 && s.back() == '"') s.pop_back();
  return s;
}

// Reads leading digits and ignores what follows: "3abc" gives 3, "abc" gives 0. Digits stop being
// taken once the value reaches 2^50, which keeps the multiplication by ten within int64_t.
int64_t parseLevel(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  size_t start = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < (int64_t{1} << 50)) v = v * 10 + (s[i++] - '0');
  if (i == start) return 0;
  return neg ? -v : v;
}

bool isHiddenAXNode(const rawAXNode& n) {
  for (const rawAXProp& p : n.Properties) {
    std::string name = core::text::lowerAscii(p.Name);
    // The value may be a JSON true or the string "true"; rawValString makes both "true".
    if ((name == "hidden" || name == "invisible" || name == "hiddenroot") && rawValString(p.Value) == "true") {
      return true;
    }
  }
  return false;
}

// The result is also the first half of the survey key. A heading without a level from 1 to 6
// becomes "h1", and roles not listed are returned in lower case.
std::string defaultTagForRole(const std::string& role, int64_t level) {
  std::string r = core::text::lowerAscii(role);
  if (r == "link") return "a";
  if (r == "button") return "button";
  if (r == "heading") return level >= 1 && level <= 6 ? fmt::format("h{}", level) : "h1";
  if (r == "textbox") return "input";
  if (r == "combobox") return "select";
  return r;
}

std::vector<rawAXNode> parseRawAXNodes(const Json& reply) {
  std::vector<rawAXNode> out;
  auto nodes = reply.find("nodes");
  if (nodes == reply.end() || !nodes->is_array()) return out;
  for (const Json& j : *nodes) {
    if (!j.is_object()) continue;
    rawAXNode n;
    n.NodeID = str(j, "nodeId");
    // The key is tested first because operator[] on a const JSON object must not be given a
    // missing key.
    n.Ignored = j.contains("ignored") && j["ignored"].is_boolean() && j["ignored"].get<bool>();
    n.Role = axValue(j, "role");
    n.Name = axValue(j, "name");
    n.Description = axValue(j, "description");
    n.Value = axValue(j, "value");
    if (auto props = j.find("properties"); props != j.end() && props->is_array()) {
      for (const Json& p : *props) {
        if (!p.is_object()) continue;
        n.Properties.push_back({str(p, "name"), axValue(p, "value")});
      }
    }
    n.ParentID = str(j, "parentId");
    if (auto kids = j.find("childIds"); kids != j.end() && kids->is_array()) {
      for (const Json& k : *kids) {
        if (k.is_string()) n.ChildIDs.push_back(k.get<std::string>());
      }
    }
    if (auto b = j.find("backendDOMNodeId"); b != j.end() && b->is_number_integer()) n.BackendDOMNodeID = b->get<int64_t>();
    out.push_back(std::move(n));
  }
  return out;
}

DomMap parseDomMap(const Json& v) {
  DomMap out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_object()) continue;
    domMeta m;
    m.Tag = str(*it, "tag");
    m.Class = str(*it, "class");
    m.ID = str(*it, "id");
    // A missing or non-boolean flag counts as not visible.
    m.Visible = it->contains("visible") && (*it)["visible"].is_boolean() && (*it)["visible"].get<bool>();
    out.emplace(it.key(), std::move(m));
  }
  return out;
}

std::vector<SemanticNode> PruneRawAXNodesWithDOM(const std::vector<rawAXNode>& nodes, const DomMap* dom) {
  if (nodes.empty()) return {};
  Pruner p;
  p.dom = dom;
  // emplace keeps the first node when an id occurs twice.
  for (const rawAXNode& n : nodes) p.index.emplace(n.NodeID, &n);
  const rawAXNode* root = nullptr;
  for (const rawAXNode& n : nodes) {
    std::string role = rawValString(n.Role);
    // The first node with a web area role or without a parent becomes the root; if there is none,
    // the first node of the reply does.
    if (role == "RootWebArea" || role == "WebArea" || n.ParentID.empty()) {
      root = &n;
      break;
    }
  }
  if (!root) root = &nodes.front();
  return p.prune(root, 0);
}

std::string fallbackSemanticTreeFromDOM(const DomMap* dom) {
  if (!dom || dom->empty()) return "# 页面无可见交互元素\n";
  std::vector<SemanticNode> nodes;
  int n = 0;
  // The map is sorted by key, so entries come grouped by tag and then by text, not in page order.
  for (const auto& [key, meta] : *dom) {
    if (!meta.Visible) continue;
    SemanticNode s;
    s.ID = std::to_string(++n);
    s.Role = meta.Tag;
    // "h2" becomes a heading of level 2, the form the accessibility tree would give it.
    if (meta.Tag.size() == 2 && meta.Tag[0] == 'h' && meta.Tag[1] >= '1' && meta.Tag[1] <= '6') {
      s.Role = "heading";
      s.Level = meta.Tag[1] - '0';
    }
    s.Tag = meta.Tag;
    s.Class = meta.Class;
    // Cut at the first colon, so "a:Time: 10" keeps "Time: 10" as its name.
    size_t colon = key.find(':');
    s.Name = cut60(colon == std::string::npos ? "" : key.substr(colon + 1));
    s.Visible = true;
    nodes.push_back(std::move(s));
  }
  return FormatSemanticTree(nodes);
}

std::string FetchSemanticTree(Session& s) {
  DomMap dom;
  // A failed survey leaves the map empty; the tree is then pruned without the visibility check.
  if (auto v = s.Evaluate(kDomSurveyScript); v.ok()) dom = parseDomMap(*v);
  (void)s.Command("Accessibility.enable");
  auto tree = s.Command("Accessibility.getFullAXTree", {{"max_depth", -1}});
  if (tree.ok()) {
    std::vector<rawAXNode> nodes = parseRawAXNodes(*tree);
    // At most one node means there is nothing below the root to show, so the survey list is used
    // instead.
    if (nodes.size() > 1) return FormatSemanticTree(PruneRawAXNodesWithDOM(nodes, &dom));
  }
  return fallbackSemanticTreeFromDOM(&dom);
}

}  // namespace tevako::browser
