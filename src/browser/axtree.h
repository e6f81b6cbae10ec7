// The accessibility outline of the page open in a session: the browser's
// accessibility tree, pruned of what carries no meaning, cross-checked with
// a survey of the rendered DOM, printed within the outline budget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/semantic.h"

namespace tevako::browser {

class Session;

struct rawAXValue {
  std::string Type;      // "type"
  nlohmann::json Value;  // "value", any JSON value (null when absent)
};

struct rawAXProp {
  std::string Name;                 // "name"
  std::optional<rawAXValue> Value;  // "value"
};

struct rawAXNode {
  std::string NodeID;                     // "nodeId"
  bool Ignored = false;                   // "ignored"
  std::optional<rawAXValue> Role;         // "role"
  std::optional<rawAXValue> Name;         // "name"
  std::optional<rawAXValue> Description;  // "description"
  std::optional<rawAXValue> Value;        // "value"
  std::vector<rawAXProp> Properties;      // "properties"
  std::string ParentID;                   // "parentId"
  std::vector<std::string> ChildIDs;      // "childIds"
  int64_t BackendDOMNodeID = 0;           // "backendDOMNodeId"
};

// What the page survey reports of one element.
struct domMeta {
  std::string Tag, Class, ID;
  bool Visible = false;
};

// Key: lower-case tag, ":", the element's text.
using DomMap = std::map<std::string, domMeta>;

// The raw nodes of an "Accessibility.getFullAXTree" reply ({"nodes": […]});
// entries of the wrong shape are read as far as they go.
std::vector<rawAXNode> parseRawAXNodes(const nlohmann::json& reply);
// The survey script's result (a map from key to {tag, class, id, visible}).
DomMap parseDomMap(const nlohmann::json& v);

// The outline of the page in `s`. Never fails: without an accessibility
// tree it lists the page's visible interactive elements instead.
std::string FetchSemanticTree(Session& s);

std::vector<SemanticNode> PruneRawAXNodesWithDOM(const std::vector<rawAXNode>& nodes, const DomMap* dom);
std::string fallbackSemanticTreeFromDOM(const DomMap* dom);

std::string rawValString(const std::optional<rawAXValue>& v);
int64_t parseLevel(const std::string& s);
bool isHiddenAXNode(const rawAXNode& n);
std::string defaultTagForRole(const std::string& role, int64_t level);

// The survey script evaluated in the page.
extern const char* const kDomSurveyScript;

}  // namespace tevako::browser
