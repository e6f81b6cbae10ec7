/*
 * Checks the tree of nodes that a Store builds from the site folder: which entries appear, in what
 * order, under which names and with which page and lock marks. The tests write files, links and
 * locks, then call Tree for the whole site or walk for one folder, and inspect the result through
 * shape, find or toJson. The last two tests cover sorting and draft detection without a site.
 */
#include <filesystem>
#include <functional>

#include "file_ops_fixture.h"
#include "localfs/errors.h"
#include "localfs/locks.h"
#include "localfs/paths.h"

namespace tevako::localfs {
namespace {

using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

// "name" of each node, children in brackets.
std::string shape(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) {
    if (!out.empty()) out += ",";
    out += n.Name;
    // A folder without children prints like a file, so tests that care about the difference also
    // look at Dir.
    if (!n.Children.empty()) out += "[" + shape(n.Children) + "]";
  }
  return out;
}

// Searches depth first and returns a pointer into the given nodes, or null when nothing matches.
// The pointer is good only as long as that tree is alive and unchanged.
const Node* find(const std::vector<Node>& nodes, std::string_view resource) {
  for (const Node& n : nodes) {
    if (n.Resource == resource) return &n;
    if (const Node* c = find(n.Children, resource)) return c;
  }
  return nullptr;
}

class LocalfsTreeTest : public FileOpsTest {};

TEST_F(LocalfsTreeTest, TopsFoldersFilesAndHiddenEntries) {
  put("待办任务/t.md");
  put("images/a.png");
  put("robots.txt");
  put("ops/2026-01.db");
  put("logo/trace.log");
  put("site.db-wal");
  put(".env");
  // A folder named ops is left out only at the top of the site; below 网页 it is listed like any
  // other.
  put("网页/ops/x.html");
  put("网页/b/c.html");
  put("网页/a.html");
  put("网页/c.html");
  put("网页/.a.html.page.json", "{}");

  auto tree = s_.Tree();
  ASSERT_THAT(tree, IsOk());
  // The system folders come first whether or not they exist; images sorts
  // before 待办任务 by bytes; 草稿 is last.
  EXPECT_EQ(shape(*tree),
            "网页[b[c.html],ops[x.html],a.html,c.html],物料,文档,images[a.png],待办任务[t.md],"
            "robots.txt,草稿");
  // Index 0 is 网页 and index 5 is robots.txt, counted in the order just checked.
  EXPECT_TRUE((*tree)[0].Dir);
  EXPECT_FALSE((*tree)[5].Dir);
  EXPECT_EQ(find(*tree, "网页/b/c.html")->Resource, "网页/b/c.html");
}

TEST_F(LocalfsTreeTest, PageMarksAndDisplayNames) {
  page("网页/about.html", "u1", "<p>x</p>", R"(,"inNav":true,"unpublished":true)");
  // A draft without a title is shown without its ".html". The ending is matched by case, so
  // Readme.HTML keeps its full name, and a title in the meta file takes precedence over both.
  put("草稿/新页面.html");
  put("草稿/Readme.HTML");
  put("草稿/.带标题.html.page.json", R"({"title":"标题"})");
  put("草稿/带标题.html");
  // Meta that is not valid JSON must not fail the tree; the page falls back to its file name.
  put("网页/.broken.html.page.json", "{not json");
  put("网页/broken.html");

  auto tree = s_.Tree();
  ASSERT_THAT(tree, IsOk());
  const Node* about = find(*tree, "网页/about.html");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->Name, "T u1");
  EXPECT_EQ(about->UUID, "u1");
  EXPECT_EQ(about->Path, "/p");
  EXPECT_TRUE(about->InNav && about->Unpublished);
  EXPECT_EQ(find(*tree, "草稿/新页面.html")->Name, "新页面");
  EXPECT_EQ(find(*tree, "草稿/Readme.HTML")->Name, "Readme.HTML");
  EXPECT_EQ(find(*tree, "草稿/带标题.html")->Name, "标题");
  EXPECT_EQ(find(*tree, "网页/broken.html")->Name, "broken.html");
  // Marks that are false and an empty child list are left out of the JSON, while dir is written
  // even when false.
  EXPECT_EQ(toJson(*about),
            R"({"name":"T u1","resource":"网页/about.html","dir":false,"path":"/p","uuid":"u1",)"
            R"("inNav":true,"unpublished":true})");
}

TEST_F(LocalfsTreeTest, LockMarksFromOneRead) {
  put("网页/a.html");
  put("网页/sub/b.html");
  ASSERT_THAT(s_.SetLock("网页/sub", true), IsOk());
  auto tree = s_.Tree();
  ASSERT_THAT(tree, IsOk());
  const Node* sub = find(*tree, "网页/sub");
  const Node* b = find(*tree, "网页/sub/b.html");
  const Node* a = find(*tree, "网页/a.html");
  // Locked means the node itself carries the lock; ReadOnly also covers everything below it. The
  // file b.html is therefore read-only without being locked.
  EXPECT_TRUE(sub->Locked && sub->ReadOnly);
  EXPECT_TRUE(!b->Locked && b->ReadOnly);
  EXPECT_TRUE(!a->Locked && !a->ReadOnly);
  EXPECT_EQ(toJson(*b), R"({"name":"b.html","resource":"网页/sub/b.html","dir":false,"readOnly":true})");
}

// The tree marks each node from its folder's mark; whatever the names, the
// result must be the one the lock key of the node's own path gives.
TEST_F(LocalfsTreeTest, LockMarksAgreeWithTheLockKeys) {
  // These names are spelled differently from plain paths: %41 is the percent escape of A, &amp; is
  // the entity for &, and others hold a "#" or spaces at an end. The lock set below uses plain
  // spellings, so marks based on raw names could differ from those of the lock keys.
  for (const char* rel : {"网页/a#b/c.html", "网页/%41/d.html", "网页/x&amp;y/e.html",
                          "网页/ sp/f.html", "网页/plain/g.html", "网页/A/h.html",
                          "网页/plain/i.html\u3000"}) {
    put(rel);
  }
  // The key of a name ending in an ideographic space is trimmed of it.
  const LockSet locks = {"网页/a", "网页/A", "网页/x&y", "网页/plain/g.html", "网页/plain/i.html"};
  auto n = s_.walk("网页", locks);
  ASSERT_THAT(n, IsOk());
  int checked = 0;
  // The lambda calls itself for the children, which is why it is held in a std::function and
  // captured by reference.
  std::function<void(const Node&)> check = [&](const Node& node) {
    Node expected;
    expected.Resource = node.Resource;
    // The expected marks come from the path alone, on a fresh node that has no parent to inherit
    // from.
    applyLock(expected, locks);
    SCOPED_TRACE(node.Resource);
    EXPECT_EQ(node.Locked, expected.Locked);
    EXPECT_EQ(node.ReadOnly, expected.ReadOnly);
    ++checked;
    for (const Node& c : node.Children) check(c);
  };
  check(*n);
  // The root, six folders and seven files make 14. The count keeps the test from passing when the
  // walk loses nodes.
  EXPECT_EQ(checked, 14);
  // A walk that starts below a locked folder is read-only from the start.
  auto below = s_.walk("网页/plain", {"网页"});
  ASSERT_THAT(below, IsOk());
  EXPECT_TRUE(below->ReadOnly && !below->Locked && below->Children.at(0).ReadOnly);
}

TEST_F(LocalfsTreeTest, MissingTopFolderFailsTheTree) {
  std::filesystem::remove_all(tmp_ / "site/文档");
  // 物料 and 网页 exist; 文档 is always listed, so its absence fails the tree.
  EXPECT_THAT(s_.Tree(), ErrorIs(core::kFileNotFound));
}

TEST_F(LocalfsTreeTest, LinksStayInsideAndNeverLoop) {
  put("网页/a.html");
  // The path climbs out of the site folder, so the file lands beside it in the temporary folder.
  put("../outside.txt");
  namespace fs = std::filesystem;
  // The link points at the folder that holds it, so following it would never end. It is still
  // listed as a folder, but without children.
  fs::create_symlink(tmp_ / "site/网页", tmp_ / "site/网页/loop");
  fs::create_symlink(tmp_ / "outside.txt", tmp_ / "site/网页/out.txt");
  fs::create_symlink(tmp_ / "site/网页/gone", tmp_ / "site/网页/dangling");
  fs::create_symlink(tmp_ / "site/网页/a.html", tmp_ / "site/网页/same.html");
  // A link into another folder still shows the meta beside its own name.
  put("网页/sub/t.html");
  put("网页/.alias.html.page.json", R"({"title":"别名"})");
  fs::create_symlink(tmp_ / "site/网页/sub/t.html", tmp_ / "site/网页/alias.html");
  auto tree = s_.Tree();
  ASSERT_THAT(tree, IsOk());
  const Node* loop = find(*tree, "网页/loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->Dir);
  EXPECT_TRUE(loop->Children.empty());
  EXPECT_NE(find(*tree, "网页/same.html"), nullptr);
  ASSERT_NE(find(*tree, "网页/alias.html"), nullptr);
  EXPECT_EQ(find(*tree, "网页/alias.html")->Name, "别名");
  // A link whose target lies outside the site, or does not exist, is dropped without failing the
  // tree.
  EXPECT_EQ(find(*tree, "网页/out.txt"), nullptr);
  EXPECT_EQ(find(*tree, "网页/dangling"), nullptr);
}

TEST_F(LocalfsTreeTest, WalkAndJsonOfAList) {
  put("文档/x.pdf");
  // walk returns the named folder itself as one node with its content below it, not a bare list of
  // children.
  auto n = s_.walk("文档", {});
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(toJson(std::vector<Node>{*n}),
            R"([{"name":"文档","resource":"文档","dir":true,"children":[)"
            R"({"name":"x.pdf","resource":"文档/x.pdf","dir":false}]}])");
  EXPECT_EQ(toJson(std::vector<Node>{}), "[]");
  EXPECT_THAT(s_.walk("../x", {}), ErrorIs(kErrOutside));
}

TEST(LocalfsSortTreeNodes, FoldersFirstOtherwiseAsGiven) {
  std::vector<Node> nodes;
  for (const char* name : {"c.html", "z/", "a.html", "b/"}) {
    Node n;
    n.Name = name;
    // A trailing slash marks a folder in the names above. Dir has to be set before the slash is
    // removed.
    n.Dir = n.Name.ends_with("/");
    if (n.Dir) n.Name.pop_back();
    nodes.push_back(std::move(n));
  }
  sortTreeNodes(nodes);
  // The order is not alphabetical within either group: z stays before b and c.html before a.html,
  // so the sort must be stable.
  EXPECT_EQ(shape(nodes), "z,b,c.html,a.html");
}

// The path is cleaned before its first folder is compared as a whole name: "草稿/../网页/a.html"
// becomes "网页/a.html" and is no draft, and neither is anything under 草稿x.
TEST(LocalfsIsDraft, CleanedPrefix) {
  struct Row {
    const char* name;
    const char* path;
    bool draft;
  };
  for (const Row& row : std::vector<Row>{{"folder", "草稿", true},
                                         {"inside", "草稿/a.html", true},
                                         {"unclean", "./草稿//a.html", true},
                                         {"look-alike", "草稿x/a.html", false},
                                         {"deeper", "网页/草稿/a.html", false},
                                         {"climbs out", "草稿/../网页/a.html", false}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsDraft(row.path), row.draft);
  }
}

}  // namespace
}  // namespace tevako::localfs
