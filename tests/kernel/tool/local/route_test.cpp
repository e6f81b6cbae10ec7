#include "kernel/tool/local/route.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tevako::kernel::tool::local {
namespace {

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
