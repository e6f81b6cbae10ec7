/*
 * Checks how raw accessibility nodes become the indented text outline, using hand-built JSON and
 * no browser. The outline() helper sends nodes through parsing, pruning and formatting in that
 * order, optionally with a DomMap that can hide nodes or add details to them. The last tests call
 * the fallback listing and the small value, level, tag and visibility helpers directly.
 */
#include "browser/axtree.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::browser {
namespace {

using nlohmann::json;

// An accessibility tree as the protocol sends it, pruned and printed.
std::string outline(const json& nodes, const DomMap* dom = nullptr) {
  return FormatSemanticTree(PruneRawAXNodesWithDOM(parseRawAXNodes({{"nodes", nodes}}), dom));
}

// An empty name and a zero backend id are left out of the node altogether. Without a backend id
// the outline prints the nodeId instead, as with id=3 and id=13 below.
json ax(std::string id, std::string role, std::string name, std::vector<std::string> kids, int64_t backend = 0,
        json props = json::array()) {
  json n = {{"nodeId", id}, {"role", {{"type", "role"}, {"value", role}}}, {"childIds", kids}, {"properties", props}};
  if (!name.empty()) n["name"] = {{"type", "computedString"}, {"value", name}};
  if (backend) n["backendDOMNodeId"] = backend;
  return n;
}

// The value is nested one level deeper, under its own type and value keys, the same shape ax()
// uses for role and name.
json prop(std::string name, json value) { return {{"name", name}, {"value", {{"type", "x"}, {"value", value}}}}; }

// Lines follow the order of the root's childIds, with the children of a removed container standing
// in its place. Link 40 therefore comes first, where node 2 was.
TEST(AXOutline, PrunesContainersTextBoxesAndHiddenNodes) {
  json root = ax("1", "RootWebArea", "Page", {"2", "3", "6", "8", "10", "12"}, 1);
  json nodes = {
      root,
      ax("2", "generic", "", {"4"}),        // anonymous: replaced by its child
      ax("3", "generic", "Named box", {}),  // named: kept
      ax("4", "link", "首页", {"5"}, 40),
      ax("5", "InlineTextBox", "首页", {}),
      ax("6", "heading", "No level", {}, 60),
      ax("8", "heading", "Third", {}, 80, json::array({prop("level", 3)})),
      ax("10", "group", "", {"11"}, 0, json::array({prop("hidden", true)})),
      ax("11", "button", "Inside hidden", {}, 110),
      ax("12", "paragraph", "", {"13"}),
      ax("13", "StaticText", std::string(61, 'n'), {}),
  };
  // An explicit false means the same as a missing flag; node 2 disappears only because it is a
  // generic without a name.
  nodes[1]["ignored"] = false;
  // The heading without a level gets tag h1 but prints no level. Button 11 goes with its hidden
  // parent, and the 61-character text is cut to 60 plus "...".
  EXPECT_EQ(outline(nodes),
            "- RootWebArea \"Page\" [id=1, tag=rootwebarea, visible=true]\n"
            "  - link \"首页\" [id=40, tag=a, visible=true]\n"
            "  - generic \"Named box\" [id=3, visible=true]\n"
            "  - heading \"No level\" [id=60, tag=h1, visible=true]\n"
            "  - heading \"Third\" [id=80, tag=h3, level=3, visible=true]\n"
            "  - StaticText \"" + std::string(60, 'n') + "...\" [id=13, tag=statictext, visible=true]\n");
}

// The ignored node prints nothing but still counts towards the depth. With the root at 0 and the
// ignored node at 1, c0 is at 2, so L8 at 10 is the last one kept and L9 at 11 is dropped.
TEST(AXOutline, IgnoredNodesGiveTheirChildrenAndDepthIsCapped) {
  json nodes = json::array({ax("r", "WebArea", "", {"i"})});
  json ignored = ax("i", "button", "skip me", {"c0"});
  ignored["ignored"] = true;
  nodes.push_back(ignored);
  // A chain of named links 12 levels deep below the ignored node.
  for (int d = 0; d < 12; ++d) {
    nodes.push_back(ax("c" + std::to_string(d), "link", "L" + std::to_string(d), {"c" + std::to_string(d + 1)}));
  }
  std::string out = outline(nodes);
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("skip me")));
  EXPECT_THAT(out, ::testing::HasSubstr("\"L8\""));  // raw depth 10
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("\"L9\"")));
}

// Keys have the form tag:name, so a link named "Shown" is looked up as "a:Shown". An entry marked
// invisible removes the node with everything below it, which is why button 30 is missing although
// the survey has no entry for it.
TEST(AXOutline, DomSurveyDropsInvisibleAndLendsTagAndClass) {
  DomMap dom = {
      {"a:Hidden link", {"a", "", "", false}},
      {"a:Shown", {"a", "nav-link", "x", true}},
  };
  json nodes = {
      ax("1", "RootWebArea", "", {"2", "4"}),
      ax("2", "link", "Hidden link", {"3"}, 20),
      ax("3", "button", "below hidden", {}, 30),
      ax("4", "link", "Shown", {}, 40),
  };
  EXPECT_EQ(outline(nodes, &dom),
            "- RootWebArea [id=1, tag=rootwebarea, visible=true]\n"
            "  - link \"Shown\" [id=40, tag=a, class=nav-link, visible=true]\n");
}

// A null map and an empty one give the same notice. Otherwise the listed entries are numbered from
// 1, and an h2 entry turns into a heading of level 2.
TEST(AXOutline, FallbackListsVisibleDomEntries) {
  EXPECT_EQ(fallbackSemanticTreeFromDOM(nullptr), "# 页面无可见交互元素\n");
  DomMap empty;
  EXPECT_EQ(fallbackSemanticTreeFromDOM(&empty), "# 页面无可见交互元素\n");
  DomMap dom = {
      {"button:Buy", {"button", "primary", "", true}},
      {"h2:Prices", {"h2", "", "", true}},
      {"a:gone", {"a", "", "", false}},
  };
  EXPECT_EQ(fallbackSemanticTreeFromDOM(&dom),
            "- button \"Buy\" [id=1, class=primary, visible=true]\n"
            "- heading \"Prices\" [id=2, tag=h2, level=2, visible=true]\n");
}

TEST(AXOutline, ValueTextsLevelsAndTags) {
  struct Row {
    const char* name;
    json value;
    const char* want;
  } rows[] = {
      {"number rounded", 2.6, "3"},
      {"text trimmed", "  x  ", "x"},
      {"boolean", true, "true"},
      {"object", json{{"a", 1}}, "{\"a\":1}"},
      {"null", nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rawValString(rawAXValue{"t", row.value}), row.want);
  }
  EXPECT_EQ(rawValString(std::nullopt), "");
  // Leading spaces are skipped and digits are read up to the first other character; text that does
  // not start with a digit gives 0.
  EXPECT_EQ(parseLevel("  4x"), 4);
  EXPECT_EQ(parseLevel("x4"), 0);
  // Roles match in any case. A level of 7 is no HTML heading, so the tag falls back to h1, and a
  // role without a mapping, such as Navigation, becomes its own lowercase name.
  EXPECT_EQ(defaultTagForRole("Heading", 7), "h1");
  EXPECT_EQ(defaultTagForRole("combobox", 0), "select");
  EXPECT_EQ(defaultTagForRole("textbox", 0), "input");
  EXPECT_EQ(defaultTagForRole("Navigation", 0), "navigation");
  rawAXNode n;
  n.Properties.push_back({"HiddenRoot", rawAXValue{"boolean", true}});
  EXPECT_TRUE(isHiddenAXNode(n));
  // The property being present is not enough to hide a node; its value must be true.
  n.Properties[0].Value->Value = false;
  EXPECT_FALSE(isHiddenAXNode(n));
}

}  // namespace
}  // namespace tevako::browser
