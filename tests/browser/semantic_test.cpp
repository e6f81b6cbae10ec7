/*
 * Checks the text outline and the JSON that are made from trees of page nodes. Each test builds
 * its nodes in memory, then compares the output as a whole or, for the outline's size limit, by
 * its ending and length. Empty fields are left out of both forms.
 */
#include "browser/semantic.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::browser {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Nodes start visible, since visible is printed even when false; the tests set the remaining
// fields where they need them.
SemanticNode node(std::string id, std::string role, std::string name = "", std::string tag = "") {
  SemanticNode n;
  n.ID = std::move(id);
  n.Role = std::move(role);
  n.Name = std::move(name);
  n.Tag = std::move(tag);
  n.Visible = true;
  return n;
}

TEST(FormatSemanticTree, WritesOneLinePerNodeDepthFirst) {
  SemanticNode nav = node("5", "navigation");
  nav.Children.push_back(node("7", "link", "首页", "a"));
  SemanticNode h = node("9", "heading", "Title \"x\"", "h3");
  h.Level = 3;
  h.Class = "hero big";
  // A tag equal to the role is not repeated, so the button and section lines show no tag.
  SemanticNode button = node("11", "button", "Go", "button");
  SemanticNode field = node("12", "textbox", "", "input");
  field.Value = "a\nb";
  field.Visible = false;
  field.Description = "never printed";
  SemanticNode src = node("n3", "section", "", "section");
  src.StartLine = 40;
  src.EndLine = 40;
  SemanticNode backwards = node("n4", "section", "", "section");
  // An end before the start drops the range, while 40-40 is kept as a single line.
  backwards.StartLine = 40;
  backwards.EndLine = 38;

  EXPECT_EQ(FormatSemanticTree({nav, h, button, field, src, backwards}),
            "- navigation [id=5, visible=true]\n"
            "  - link \"首页\" [id=7, tag=a, visible=true]\n"
            "- heading \"Title \\\"x\\\"\" [id=9, tag=h3, class=hero big, level=3, visible=true]\n"
            "- button \"Go\" [id=11, visible=true]\n"
            "- textbox (val=\"a\\nb\") [id=12, tag=input, visible=false]\n"
            "- section [id=n3, visible=true, lines=40-40]\n"
            "- section [id=n4, visible=true]\n");
}

TEST(FormatSemanticTree, EmptyOutlines) {
  // The vector type is spelled out because nodes and node pointers are both accepted. Null
  // pointers are skipped, so two of them count as an empty outline.
  EXPECT_EQ(FormatSemanticTree(std::vector<SemanticNode>{}), "# 页面无可见语义节点\n");
  EXPECT_EQ(FormatSemanticTree(std::vector<const SemanticNode*>{nullptr, nullptr}), "# 页面无可见语义节点\n");
}

TEST(FormatSemanticTree, StopsAtTheBudgetInsideASubtree) {
  SemanticNode root = node("1", "main");
  for (int i = 0; i < 100; ++i) root.Children.push_back(node(std::to_string(100 + i), "link", std::string(40, 'x'), "a"));
  SemanticNode after = node("999", "footer", "after");
  std::string out = FormatSemanticTree({root, after});
  EXPECT_THAT(out, EndsWith("# ... [后续节点已截断，整体严格控制在 800 Token 内]\n"));
  EXPECT_THAT(out, Not(HasSubstr("footer")));
  std::string body = out.substr(0, out.rfind("# ..."));
  EXPECT_GE(body.size(), 2500u);
  // The line that crossed the budget is the last one written.
  EXPECT_LT(body.size(), 2500u + 100u);
}

TEST(SemanticNodeJson, OmitsEmptyFields) {
  SemanticNode n = node("3", "link", "a", "a");
  EXPECT_EQ(toJson(n), R"({"id":"3","role":"link","tag":"a","name":"a","visible":true})");
  n.Level = 2;
  n.StartLine = 4;
  n.EndLine = 6;
  n.Children.push_back(node("4", "text"));
  EXPECT_EQ(toJson(n), R"({"id":"3","role":"link","tag":"a","name":"a","level":2,"visible":true,"start_line":4,)"
                       R"("end_line":6,"children":[{"id":"4","role":"text","visible":true}]})");
}

}  // namespace
}  // namespace tevako::browser
