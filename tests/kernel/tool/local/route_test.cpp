#include "kernel/tool/local/route.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_fixture.h"

namespace tevako::kernel::tool::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The generic executor's router over the real loader, dispatcher and
// back-office entry; the back office is a hook that records each request
// and answers one quotation.
class ExecRoute : public LocalFixture {
 protected:
  ExecRoute() {
    env_.ServerExec = [this](const core::Context&, const APIRequest& req) -> core::Result<std::string> {
      seen_.push_back(req.Method + " " + req.Path);
      return std::string(R"({"uuid":"Q1","name":"报价"})");
    };
  }
  core::Result<std::string> exec(const std::string& name, std::map<std::string, std::string> args,
                                 bool mix = false) {
    llm::ToolCall c{"c1", name, std::move(args)};
    return mix ? Mix(&env_, c) : Exec(&env_, c);
  }

  std::vector<std::string> seen_;
};

TEST_F(ExecRoute, ListToolsLoadsForTheGenericExecutor) {
  auto all = exec("listtools", {});
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(*all, StartsWith("没有匹配「」的能力。可选能力：\n"));

  // A back-office capability: the generic executor runs it, so it loads;
  // the local executor's listtools hands it back instead.
  auto loaded = exec("listtools", {{"group", "收费项"}});
  ASSERT_THAT(loaded, IsOk());
  EXPECT_THAT(*loaded, StartsWith("已加载能力 quoteitem（报价项）"));
  EXPECT_TRUE(env_.CapLoaded.contains("quoteitem"));
  EXPECT_THAT(env_.NeedCaps, IsEmpty());

  Env other;
  other.Dir = env_.Dir;
  auto handedBack = Local(&other, llm::ToolCall{"c2", "listtools", {{"group", "收费项"}}});
  ASSERT_THAT(handedBack, IsOk());
  EXPECT_THAT(*handedBack, StartsWith("{"));
  EXPECT_THAT(other.NeedCaps, ElementsAre("quoteitem"));
  EXPECT_THAT(seen_, IsEmpty());
  EXPECT_FALSE(env_.APIUsed);
}

TEST_F(ExecRoute, LocalNamesRunThroughTheLocalEntry) {
  put("草稿/a.md", "hi");
  auto r = exec("readfile", {{"path", "草稿--a.md"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已读取 草稿/a.md，共 2 字\nhi");
  // The local entry's own refusal, not the back office's.
  EXPECT_THAT(exec("readfile", {{"path", " "}}), HasMessage(::testing::HasSubstr("readfile 缺少 path")));
  EXPECT_THAT(seen_, IsEmpty());
  EXPECT_FALSE(env_.APIUsed);
}

TEST_F(ExecRoute, EveryOtherNameGoesToTheBackOffice) {
  for (bool mix : {false, true}) {
    SCOPED_TRACE(mix ? "Mix" : "Exec");
    seen_.clear();
    EXPECT_THAT(exec("getquotation", {{"uuid", "Q1"}}, mix), IsOk());
    EXPECT_THAT(seen_, ElementsAre("GET /quotations/Q1"));
    EXPECT_TRUE(env_.APIUsed);
    // Unknown here and to the catalogue: the back office's refusal.
    EXPECT_THAT(exec("nosuch", {}, mix), HasMessage("没有这项服务器功能：nosuch"));
    EXPECT_THAT(exec("ReadFile", {{"path", "a.md"}}, mix), HasMessage("没有这项服务器功能：ReadFile"));
  }
  EXPECT_THAT(*exec("listtools", {}, true), StartsWith("没有匹配「」的能力。"));
}

TEST(ToolDesc, FirstClauseOfTheFirstTableThatNamesTheTool) {
  struct Row {
    const char* name;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"setlang", "切换本地程序界面语言"},
      {"switchsite", "切换已保存的管理站点"},
      // A local tool, cut at its first "。".
      {"readfile", "读本地文本或图片"},
      // A memory tool, from the last table.
      {"remember", "记住一条以后每轮都该照做、画像五段里没有的长期约定或站点固定情况"},
      // No table names these.
      {"askuser", ""},
      {"setworklist", ""},
      {"createtimejob", ""},
      {"generateimage", ""},
      {"mcp_x_y", ""},
      {"", ""},
      {"SetLang", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Desc(row.name), row.want);
  }
}

TEST(ToolDesc, BackOfficeFunctionsUseTheirCatalogueRow) {
  const apiFn* row = findAPI("listpages");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Desc("listpages"), firstClause(row->Desc));
  EXPECT_FALSE(Desc("listpages").empty());
}

TEST(ToolDesc, FirstClause) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no full stop keeps everything", "  读取站点地图，列出全站风格  ", "读取站点地图，列出全站风格"},
      {"cut at the first full stop", "删除一条。再说一句。", "删除一条"},
      {"cut before 参数 and its comma", "列出页面，参数 page 从 1 起。", "列出页面"},
      {"half-width comma and blanks", "列出页面 , 参数：无", "列出页面"},
      {"参数 at the start is kept", "参数说明在前，后面是功能。", "参数说明在前，后面是功能"},
      {"参数 after the full stop does not count", "读一页。参数 path", "读一页"},
      {"only a full stop", "。", ""},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(firstClause(row.in), row.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::local
