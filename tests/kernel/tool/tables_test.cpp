/*
 * Checks the fixed tables behind the tools: the API catalogue, the name sets and hints, the text
 * patterns, the PowerShell deny rows and the lock kept per program name. Catalogue rows are
 * compared by index as well as by name, so moving a row breaks a test even if its content is
 * unchanged. Patterns are tried on matching and near-miss texts, and the deny rows are walked in
 * order because the first hit decides the message.
 */
#include "kernel/tool/tables.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/regex.h"
#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> names(const std::vector<llm::ToolParam>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Name);
  return out;
}

TEST(Catalogue, TenPagedRowsSitAtTheirIndices) {
  // Init runs before the catalogue is read here.
  Init();
  struct Row {
    size_t index;
    std::string name;
    std::string path;
    int max;
    std::vector<std::string> query;
  };
  // Each row gives its index, name, path, largest page size and the query names that come before
  // the two paging ones.
  const std::vector<Row> rows = {
      {0, "listpages", "/pages", 100, {"keyword"}},
      {12, "listdocs", "/knowledge/documents", 100, {"keyword"}},
      {23, "attributions", "/adtracking/attributions", 100, {"from", "to", "visitor_uuid", "ad_id"}},
      {24, "conversions", "/adtracking/conversions", 100, {"from", "to", "event_type"}},
      {25, "listquotations", "/quotations", 200, {"keyword", "deleted", "visitor_bound"}},
      {33, "listquoteitems", "/quotation-items", 200, {"keyword", "fulfillment_adapter_uuid"}},
      {42, "listorders", "/orders", 100, {"keyword"}},
      {50, "listadapters", "/fulfillment/adapters", 100, {"keyword"}},
      {57, "listusers", "/users", 100, {"keyword"}},
      {58, "listnonadmins", "/users/non-admins", 100, {"keyword"}},
  };
  const auto& cat = apiCatalog();
  // The size is asserted first and fatally, because the loop indexes the catalogue directly up to
  // row 58.
  ASSERT_EQ(cat.size(), 76u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const apiFn& fn = cat[r.index];
    EXPECT_EQ(fn.Name, r.name);
    EXPECT_EQ(fn.Method, "GET");
    EXPECT_EQ(fn.Path, r.path);
    EXPECT_EQ(fn.PageMax, r.max);
    // The paging names close each of these queries, so the table above leaves them out. For
    // listorders the expected list becomes keyword, page, page_size.
    std::vector<std::string> query = r.query;
    query.push_back("page");
    query.push_back("page_size");
    EXPECT_EQ(fn.Query, query);
    // Params must name the same things in the same order as Query, so an argument's position means
    // the same in both.
    EXPECT_EQ(names(fn.Params), query);
    for (const auto& p : fn.Params) EXPECT_TRUE(p.Optional) << p.Name;
    EXPECT_EQ(fn.Slot, 0);
    EXPECT_TRUE(fn.Body.empty());
    EXPECT_FALSE(fn.Upload || fn.Raw);
    EXPECT_FALSE(fn.Desc.empty());
    // These rows have no slot, body, upload or raw part, so the count is that of the query names:
    // listquotations has three of its own and two for paging, which makes 5.
    EXPECT_EQ(fn.needArgs(), static_cast<int>(query.size()));
    // Comparing addresses shows that the lookup returns the catalogue's own row and not a copy.
    EXPECT_EQ(findAPI(r.name), &fn);
  }
}

TEST(Catalogue, ListquotationsRowAsThePartGivesIt) {
  const apiFn* fn = findAPI("listquotations");
  ASSERT_NE(fn, nullptr);
  // The count is fatal because the checks below index up to 4. The order is keyword, deleted,
  // visitor_bound, page, page_size, so 3 is the page and 4 the page size.
  ASSERT_EQ(fn->Params.size(), 5u);
  EXPECT_EQ(fn->Params[1].Desc, "只能填整数 0 或 1。0=未删除、可下单。1=只看已软删。留空按 0。禁止填「非0」「已删除」「不限」");
  EXPECT_EQ(fn->Params[3].Desc, "页码可留空。程序会从第 1 页取到齐并落盘，不要自己把 page 加 1 再查");
  EXPECT_EQ(fn->Params[4].Desc, "每页条数，整数，最大 200。可留空，程序按上限取全。不要自己翻页");
  // With a single query name of its own, listorders has page_size at index 2. Its text says 100
  // where listquotations says 200, in line with each row's PageMax.
  EXPECT_EQ(findAPI("listorders")->Params[2].Desc, "每页条数，整数，最大 100。可留空，程序按上限取全。不要自己翻页");
  EXPECT_EQ(findAPI("listorders")->needArgs(), 3);
  EXPECT_EQ(findAPI("conversions")->Params[2].Desc,
            "只能填 quotation_click 或 order_created。不筛选就留空，不要写「点击」「下单」");
  llm::ToolSpec spec = apiToolSpec(*fn);
  EXPECT_EQ(spec.Name, "listquotations");
  // The spec shown to the model carries the row's parameters unchanged, descriptions included.
  EXPECT_EQ(spec.Params, fn->Params);
}

// Case matters, and an empty or unknown name gives null, so callers must test the pointer before
// using it.
TEST(Catalogue, LookupIsExact) {
  EXPECT_EQ(findAPI("ListPages"), nullptr);
  EXPECT_EQ(findAPI(""), nullptr);
  EXPECT_EQ(findAPI("nosuchfn"), nullptr);
}

TEST(Catalogue, NeedArgsCountsSlotsNamesAndOneForUploadOrRaw) {
  // One slot and three body names make 4. Raw or Upload adds one argument for the content itself,
  // so a slot with Raw makes 2.
  apiFn save{.Slot = 1, .Body = {"title", "path", "content"}};
  EXPECT_EQ(save.needArgs(), 4);
  EXPECT_EQ((apiFn{.Raw = true}).needArgs(), 1);
  EXPECT_EQ((apiFn{.Slot = 1, .Raw = true}).needArgs(), 2);
  EXPECT_EQ((apiFn{.Upload = true}).needArgs(), 1);
  EXPECT_EQ(apiFn{}.needArgs(), 0);
}

TEST(Tables, SetsAndMaps) {
  const Tables& t = tables();
  EXPECT_EQ(t.localWriteNames,
            (std::set<std::string>{"writedraft", "writefile", "exportfile", "replacetext", "replaceall", "replacenode",
                                   "deletenode", "mkdir", "renamefile", "deletefile", "runps"}));
  EXPECT_EQ(t.openAPIMethods, (std::set<std::string>{"get", "post", "put", "delete", "patch", "head", "options"}));
  EXPECT_EQ(t.imageExts, (std::set<std::string>{".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"}));
  // ElementsAre fixes the order of the aliases too, not just which ones are there.
  EXPECT_THAT(t.apiCapAliases.at("page"), ElementsAre("后台页面", "页面发布", "发布", "上线", "page", "savepage"));
  EXPECT_THAT(t.apiCapAliases.at("analytics"), ElementsAre("访问统计", "统计", "访问", "访客", "流量", "转化率", "analytics"));
  EXPECT_EQ(t.apiCapAliases.size(), 6u);
  EXPECT_EQ(t.apiCapHints.at("page"), "发布前需验收通过；用户说不发布时不要 savepage。");
  EXPECT_EQ(t.apiCapHints.size(), 3u);
}

// Every pattern on one text it must match and one it must not.
TEST(Tables, EveryPatternMatchesAndRefuses) {
  const Tables& t = tables();
  struct Case {
    const char* name;
    // A reference avoids copying the pattern; it stays valid because the tables outlive this test.
    const core::Pattern& re;
    std::string yes;
    std::string no;
  };
  // The refused texts are mostly near misses, such as a longer tag name (scriptx, tablet, track),
  // an unclosed tag, or a value one step short: the ulid has 25 characters where 26 are needed.
  const std::vector<Case> cases = {
      {"script", t.PageScript, "a<SCRIPT type=x>\nvar a;\n</script>b", "<scriptx"},
      {"style", t.PageStyle, "<style>\nb{}</STYLE>", "<style>open"},
      {"title", t.PageTitle, "<title>首页\n</title>", "<titl>x</titl>"},
      {"tag", t.PageTag, "<a\nhref=x>", "a < b"},
      {"blanks", t.PageBlanks, "a \tb", "a b"},
      {"breaks", t.PageBreaks, "a\n\n\nb", "a\n\nb"},
      {"site file", t.CapSiteFile, "改 Index.HTM 的标题", "改首页标题"},
      {"site folder", t.CapSiteFile, "见 草稿/a", "见草稿"},
      {"web address", t.CapWebAddress, "参考 HTTPS://x.cn", "参考 ftp://x.cn"},
      {"table", t.HTMLTable, "<TABLE class=t><tr></tr>\n</table>", "<tablet></table>"},
      {"row", t.HTMLRow, "<tr id=1><td>a</td></tr>", "<track></tr>"},
      {"cell", t.HTMLCell, "<th>名</th>", "<tdx>名</td>"},
      {"cell tag", t.HTMLCellTag, "<b>", "b>"},
      {"br", t.HTMLBreak, "<BR />", "<bra>"},
      {"colour hex", t.ColourToken, "color:#1a2B3c;", "#12"},
      {"colour rgba", t.ColourToken, "rgba(0,0,0,.5)", "rgb()"},
      {"option", t.UsageOption, "[--out_dir PATH]", "-o"},
      {"img", t.ImgTag, "<IMG src=a>", "<imgx src=a>"},
      {"path template", t.PathTemplateSlot, "/pages/{uuid}", "/pages/uuid"},
      {"site path", t.SitePathMention, "写 网页/关于我们.html 的底部", "写 网页/关于我们 的底部"},
      {"order slot", t.OrderSlotAttr, R"(<div data-quarn-quotation-uuid = 'AB12'>)", R"(data-quarn-quotation-uuid="")"},
      {"ulid", t.BareULID, "01hzy3k2m4n5p6q7r8s9t0v1wx", "01HZY3K2M4N5P6Q7R8S9T0V1W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(core::partialMatch(c.re, c.yes)) << c.yes;
    EXPECT_FALSE(core::partialMatch(c.re, c.no)) << c.no;
  }
  // Group 1 must hold the inner text alone, without the tags or the attribute name and quotes
  // around it.
  auto title = core::find(t.PageTitle, "<title>首页</title>");
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)[1], "首页");
  auto slot = core::find(t.OrderSlotAttr, R"(data-quarn-quotation-uuid="01HZ")");
  ASSERT_TRUE(slot);
  EXPECT_EQ((*slot)[1], "01HZ");
  // Lazy: two scripts are two matches, not one.
  EXPECT_EQ(core::replaceAll(t.PageScript, "<script>a</script>keep<script>b</script>", " "), " keep ");
}

TEST(Tables, UlidTakesCrockfordOnly) {
  const core::Pattern& ulid = tables().BareULID;
  EXPECT_TRUE(core::fullMatch(ulid, "0123456789ABCDEFGHJKMNPQRS"));
  EXPECT_TRUE(core::fullMatch(ulid, "0123456789abcdefghjkmnpqrs"));
  // The alphabet leaves out I, L, O and U. The prefix has 25 characters, so each bad letter lands
  // in the 26th place and is the one reason for the refusal.
  for (char bad : {'I', 'L', 'O', 'U'}) {
    std::string s = "0123456789ABCDEFGHJKMNPQR";
    s += bad;
    EXPECT_FALSE(core::fullMatch(ulid, s)) << s;
  }
  // Even a partial match fails after a leading space, so the pattern is anchored and does not find
  // an id inside longer text.
  EXPECT_FALSE(core::partialMatch(ulid, " 0123456789ABCDEFGHJKMNPQRS"));
}

// The first deny row (in order) that refuses a script.
std::string denied(const std::string& script) {
  // Order matters: a script that fits several rows gets the message of the earliest one.
  for (const psDenyRow& row : tables().psDeny) {
    if (core::partialMatch(row.Re, script)) return row.Message;
  }
  // An empty string means that no row refused the script.
  return "";
}

TEST(Tables, PowerShellDenyRows) {
  ASSERT_EQ(tables().psDeny.size(), 31u);
  EXPECT_EQ(tables().psDeny.front().Message, "禁止 Invoke-Expression / iex");
  EXPECT_EQ(tables().psDeny.back().Message, "禁止绝对盘符路径，只用站点内相对路径");
  struct Case {
    std::string script;
    std::string message;
  };
  // The first 31 scripts expect 31 different messages and the table has 31 rows, so each row is
  // shown to be the first hit for at least one script. A new row needs its own script here and a
  // new count above.
  const std::vector<Case> cases = {
      {"IEX $x", "禁止 Invoke-Expression / iex"},
      {"[ScriptBlock]::Create('x')", "禁止 ScriptBlock.Create"},
      {"[Convert]::FromBase64String($s)", "禁止 Base64 解码执行"},
      {"foo -enc AAA", "禁止 EncodedCommand"},
      {"Set-Thing -ExecutionPolicy Bypass", "禁止改执行策略"},
      {"Invoke-WebRequest http://x", "禁止联网下载或调 HTTP"},
      {"Start-BitsTransfer a", "禁止 BITS / Web 代理下载"},
      {"New-Object System.Net.WebClient", "禁止 System.Net 联网类型"},
      {"$c.DownloadString", "禁止 DownloadString / DownloadFile"},
      {"saps notepad", "禁止 Start-Process"},
      {"Stop-Process -Id 1", "禁止停进程"},
      {"Start-Job {}", "禁止后台作业和远程 Invoke-Command"},
      {"pwsh.exe -c 1", "禁止再开一层 PowerShell"},
      {"certutil -f", "禁止调用 cmd 或其它解释器"},
      {"python a.py", "禁止调用其它运行时"},
      {"& ./tool.exe", "禁止点名可执行文件"},
      {"Invoke-Item a", "禁止 Invoke-Item 用系统关联打开"},
      {"Add-Type -T x", "禁止 Add-Type"},
      {"New-Object -ComObject x", "禁止 COM"},
      {"[System.Reflection.Assembly]", "禁止反射 / PInvoke"},
      {"[Microsoft.Win32.Registry]", "禁止 Win32 注册表类型"},
      {"Get-ChildItem HKLM:", "禁止注册表路径"},
      {"Get-ItemProperty x", "禁止读写注册表项属性"},
      {"Get-ChildItem cert:", "禁止证书库"},
      {"Restart-Service w", "禁止改服务"},
      {"schtasks /create", "禁止计划任务"},
      {"Get-Credential", "禁止凭据和证书导出"},
      {"Remove-Item a", "禁止 Remove-Item；删站点文件用 deletefile"},
      {"Stop-Computer", "禁止开关机或系统还原"},
      {"Clear-EventLog x", "禁止磁盘和日志破坏操作"},
      {R"(C:\Users)", "禁止绝对盘符路径，只用站点内相对路径"},
      {R"(Get-Content "d:\x")", "禁止绝对盘符路径，只用站点内相对路径"},
      {R"(Get-Content ab:\x)", ""},  // a drive letter inside a word is not a drive
      {"Get-Content 网页/a.html | Select-String 标题", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(denied(c.script), c.message);
  }
}

TEST(Tables, ExeLockIsOnePerFileName) {
  std::mutex& a = exeLock("tool-a");
  EXPECT_EQ(&a, &exeLock("tool-a"));
  EXPECT_NE(&a, &exeLock("tool-b"));
  // Held by one run, another run of the same program waits.
  std::unique_lock<std::mutex> held(a);
  // Starts as true so that the check below fails unless the thread really stored a refusal.
  bool got = true;
  // The attempt needs its own thread, because calling try_lock on a std::mutex that the same
  // thread already holds is undefined behaviour.
  std::thread other([&] { got = exeLock("tool-a").try_lock(); });
  // Joining first makes it safe to read got without a lock.
  other.join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace tevako::kernel::tool
