/*
 * Builds the constant lookup tables of the tool layer once and hands out one shared instance. The
 * constructor fills the API catalogue, first the paged list rows and then the fixed ones, followed
 * by capability hints and aliases, extension and method sets, the names of writing tools and the
 * PowerShell deny rules. Readers go through tables(), which builds on first use; Init merely
 * triggers that early. Separately, exeLock keeps a growing map of mutexes, the only state here
 * that changes after construction.
 */
#include "kernel/tool/tables.h"

#include <memory>
#include <string>
#include <utility>

#include "kernel/catalog/catalog.h"
#include "kernel/tool/internal/api_rows.h"

namespace tevako::kernel::tool {

namespace {

// Paged rows declare their parameters through this helper, so even one whose description says it
// must be filled in, such as the listpages keyword when publishing, is optional in the schema; the
// demand lives in the text alone.
llm::ToolParam opt(std::string name, std::string desc) {
  return llm::ToolParam{.Name = std::move(name), .Desc = std::move(desc), .Optional = true};
}

// A paged list row before `paged` adds its paging: GET, the path, the
// description, and one optional query parameter per (name, text). Its name
// is the tool catalogue's back-office function at the same place `at`.
apiFn listRow(size_t at, std::string path, std::string desc,
              std::vector<std::pair<std::string, std::string>> query) {
  // The name is looked up by position, so the order of the catalogue's API family and the row
  // numbers used below must stay in step. Inserting a name in the middle of that family would give
  // every later row its neighbour's name while path and description stayed put.
  apiFn row{.Name = std::string(catalog::NamesOf(catalog::Family::kAPI).at(at)),
            .Method = "GET",
            .Path = std::move(path),
            .Desc = std::move(desc)};
  // Each name goes into both Query and Params, in the same order, so a parameter offered to the
  // model is also one listed for the query string. The name is copied both times because it is
  // needed twice.
  for (auto& [q, text] : query) {
    row.Query.push_back(q);
    row.Params.push_back(opt(q, text));
  }
  return row;
}

// Fills ten slots of the catalogue and leaves the others alone. Each row's number appears twice,
// as the index into cat and as the argument of listRow, and the two must match: cat[25] with
// listRow(24, ...) would carry the name belonging to conversions. The descriptions are
// instructions to the model, and many point to a sibling function by name, so renaming a function
// means correcting the texts of its neighbours too.
void buildPagedRows(std::array<apiFn, kAPICatalogRows>& cat) {
  const std::string keywordBlank = "关键字，可空";
  // listpages
  cat[0] = paged(100, listRow(0, "/pages",
                              "列出已发布页面的标题、路径、uuid，不含正文。找要发布或要改的那一页、拿 uuid/path、配菜单的 "
                              "page_uuid 时用。发布时 keyword 必须填这一页标题或路径，禁止留空把全站列完。不要对列表逐条 "
                              "getpage。要看菜单用 listnav",
                              {{"keyword", "按标题或路径模糊搜。发布某一页时必填，不要留空"}}));
  // listdocs
  cat[12] = paged(100, listRow(12, "/knowledge/documents",
                               "列出知识库文档。关键字只匹配文件名、UUID、哈希，不是全文检索，也不是向量检索。找文档、"
                               "核对是否已上传时用这个",
                               {{"keyword", "匹配文件名、UUID 或哈希，可空"}}));
  // attributions
  cat[23] = paged(100, listRow(23, "/adtracking/attributions",
                               "读取广告触达记录（访客如何被广告带到站）。转化事件用 conversions，不要用本接口代替",
                               {{"from", "开始时间，可空"},
                                {"to", "结束时间，可空"},
                                {"visitor_uuid", "访客 uuid，可空"},
                                {"ad_id", "广告编号，可空"}}));
  // conversions
  cat[24] = paged(100, listRow(24, "/adtracking/conversions",
                               "读取广告转化事件。quotation_click=点击报价，order_created=下单。触达记录用 attributions",
                               {{"from", "开始时间。不限制就留空，不要填「可空」"},
                                {"to", "结束时间。不限制就留空"},
                                {"event_type", "只能填 quotation_click 或 order_created。不筛选就留空，不要写「点击」「下单」"}}));
  // listquotations
  cat[25] = paged(200, listRow(25, "/quotations",
                               "列出报价单。不传 deleted 时程序按 0，只返回未删除、可下单的报价单。要连已软删一起看必须把 "
                               "deleted 填 1。用户说查报价、核对页面下单、找套餐 uuid：用本接口或 getquotation，禁止用 "
                               "listquoteitems。返回条数等于 page_size 时还有下一页。每条 deleted 不是 0 "
                               "的不能下单，也不能写入页面",
                               {{"keyword", "按报价单标题模糊搜。不搜就留空，不要填「可空」"},
                                {"deleted", "只能填整数 0 或 1。0=未删除、可下单。1=只看已软删。留空按 0。禁止填「非0」「已删除」「不限」"},
                                {"visitor_bound", "只要未绑定访客的公开报价时填整数 0。不需要这个筛选就留空，不要填「不限」"}}));
  // listquoteitems
  cat[33] = paged(200, listRow(33, "/quotation-items",
                               "列出报价项（收费项目模板：名称、单价、单位，可绑发货适配器）。只用于维护价目表，或给 "
                               "createquotation/updatequotation 的 items 提供 quotation_item_uuid。用户说查报价、修页面下单、"
                               "核对套餐 uuid：禁止用本接口，改用 listquotations。本接口结果不能写入 data-quarn-quotation-uuid",
                               {{"keyword", "按名称、描述、计价单位模糊搜，可空"},
                                {"fulfillment_adapter_uuid", "按绑定的发货适配器 uuid 筛选，可空"}}));
  // listorders
  cat[42] = paged(100, listRow(42, "/orders",
                               "列出管理端订单。查某笔订单、按状态筛选用这个；收入趋势图用 analyticsorders。keyword "
                               "可搜订单相关关键字",
                               {{"keyword", keywordBlank}}));
  // listadapters
  cat[50] = paged(100, listRow(50, "/fulfillment/adapters",
                               "列出发货适配器（自动发货协议配置）。订单发货失败排查、给报价项绑适配器前先列这个",
                               {{"keyword", keywordBlank}}));
  // listusers
  cat[57] = paged(100, listRow(57, "/users",
                               "列出用户（含管理员与普通用户）。只要非管理员用 listnonadmins；只要管理员用 listadmins",
                               {{"keyword", "按姓名、手机等模糊搜，可空"}}));
  // listnonadmins
  cat[58] = paged(100, listRow(58, "/users/non-admins", "列出非管理员用户。含管理员的全量列表用 listusers",
                               {{"keyword", keywordBlank}}));
}

// Each row pairs a regular expression with the message that explains the refusal. The patterns
// ignore case, and most use word boundaries, so "iex" matches as a word of its own but not inside
// "iexplore". The last one wants a single drive letter at the start or after a non-word character:
// "C:\" matches, "abc:\" does not.
void buildPSDeny(std::deque<psDenyRow>& rows) {
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {R"((?i)\b(invoke-expression|iex)\b)", "禁止 Invoke-Expression / iex"},
      {R"((?i)\[scriptblock\]\s*::\s*create\b)", "禁止 ScriptBlock.Create"},
      {R"((?i)frombase64string\b)", "禁止 Base64 解码执行"},
      {R"((?i)-encodedcommand\b|\s-enc\b|\s-e\s)", "禁止 EncodedCommand"},
      {R"((?i)-executionpolicy\b)", "禁止改执行策略"},
      {R"((?i)\b(invoke-webrequest|invoke-restmethod|irm|iwr|wget|curl)\b)", "禁止联网下载或调 HTTP"},
      {R"((?i)\b(new-webserviceproxy|start-bitstransfer|bitsadmin)\b)", "禁止 BITS / Web 代理下载"},
      {R"((?i)system\.net\.(webclient|http|sockets)\b)", "禁止 System.Net 联网类型"},
      {R"((?i)\b(downloadstring|downloadfile|downloaddata)\b)", "禁止 DownloadString / DownloadFile"},
      {R"((?i)\b(start-process|saps)\b)", "禁止 Start-Process"},
      {R"((?i)\b(stop-process|spps)\b)", "禁止停进程"},
      {R"((?i)\b(start-job|start-threadjob|invoke-command|icm)\b)", "禁止后台作业和远程 Invoke-Command"},
      {R"((?i)\b(powershell|pwsh)(\.exe)?\b)", "禁止再开一层 PowerShell"},
      {R"((?i)\b(cmd|cmd\.exe|wscript|cscript|mshta|rundll32|regsvr32|msiexec|certutil)\b)", "禁止调用 cmd 或其它解释器"},
      {R"((?i)\b(python|pythonw|py|node|nodejs|perl|ruby|bash|wsl)(\.exe)?\b)", "禁止调用其它运行时"},
      {R"((?i)\.(exe|bat|cmd|vbs|msi|scr)\b)", "禁止点名可执行文件"},
      {R"((?i)\binvoke-item\b)", "禁止 Invoke-Item 用系统关联打开"},
      {R"((?i)\badd-type\b)", "禁止 Add-Type"},
      {R"((?i)-comobject\b|\bcomobject\b)", "禁止 COM"},
      {R"((?i)system\.reflection\b|getdelegateforfunctionpointer\b|dllimport\b)", "禁止反射 / PInvoke"},
      {R"((?i)microsoft\.win32\b)", "禁止 Win32 注册表类型"},
      {R"((?i)\b(hk(lm|cu|cr|u|cc):))", "禁止注册表路径"},
      {R"((?i)\b(get-itemproperty|set-itemproperty|new-itemproperty|remove-itemproperty)\b)", "禁止读写注册表项属性"},
      {R"((?i)\bcert:)", "禁止证书库"},
      {R"((?i)\b(new-service|set-service|stop-service|start-service|restart-service)\b)", "禁止改服务"},
      {R"((?i)\b(register-scheduledtask|unregister-scheduledtask|new-scheduledtask|schtasks)\b)", "禁止计划任务"},
      {R"((?i)\b(get-credential|export-pfxcertificate|unprotect-cmsmessage)\b)", "禁止凭据和证书导出"},
      {R"((?i)\b(remove-item|rmdir)\b)", "禁止 Remove-Item；删站点文件用 deletefile"},
      {R"((?i)\b(stop-computer|restart-computer|checkpoint-computer|restore-computer)\b)", "禁止开关机或系统还原"},
      {R"((?i)\b(format-volume|initialize-disk|clear-disk|clear-eventlog)\b)", "禁止磁盘和日志破坏操作"},
      {R"((?i)(^|[^\w])[a-z]:\\)", "禁止绝对盘符路径，只用站点内相对路径"},
  };
  // Each row is constructed in place from its pattern and message; growing a deque at the end does
  // not move the rows already there, so references to them stay valid.
  for (const auto& [pattern, message] : kRows) rows.emplace_back(pattern, message);
}

}  // namespace

// Built in the order the families rely on: the catalogue first, so that
// every table after it may read it; the patterns are members and compile
// in declaration order around the body.
Tables::Tables() {
  // Nothing called from this constructor may use tables(): it would re-enter the initialisation of
  // the static that is still being built, which is undefined behaviour. Helpers that need a table
  // get it passed in, as here.
  buildPagedRows(apiCatalog);
  internal::buildFixedRows(apiCatalog);

  // The keys are capability names and reappear in apiCapAliases below, so a renamed capability has
  // to change in both. Only three of the six have a hint.
  apiCapHints = {
      {"quoteitem",
       "报价项是收费模板；页面下单用报价单 uuid。一次建多条用 batchquoteitems，一次软删多条用 batchdeletequoteitems，"
       "只改单价用 batchpricequoteitems。不要把模板 uuid 写入下单槽。"},
      {"quotation",
       "报价单是可下单的整单；要连已软删一起看须把 deleted 填上。一次建多条用 batchquotations，一次软删多条用 "
       "batchdeletequotations，只改总价不改行项目用 batchpricequotations。remark 只给管理端看。"},
      {"page", "发布前需验收通过；用户说不发布时不要 savepage。"},
  };

  // No alias stands under two capabilities, so an exact match gives one answer. The plain word
  // "报价" belongs to quotation, not quoteitem, in line with the rule that pages take quotation
  // uuids.
  apiCapAliases = {
      {"quoteitem", {"报价项", "收费项", "收费模板", "quoteitem"}},
      {"quotation", {"报价单", "报价", "quotation", "quote"}},
      {"page", {"后台页面", "页面发布", "发布", "上线", "page", "savepage"}},
      {"knowledge", {"知识库", "文档库", "doc", "extract"}},
      {"analytics", {"访问统计", "统计", "访问", "访客", "流量", "转化率", "analytics"}},
      {"user", {"用户", "用户管理", "前台用户", "user"}},
  };

  // These entries carry the leading dot, unlike the list in reads.cpp, and leave out .ico and
  // .svg, which readableFile does report as images. The two lists are therefore not
  // interchangeable.
  imageExts = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};

  // Taken from the catalogue's kStepWrite flag rather than listed by hand, so a tool flagged there
  // joins this set without a change here.
  for (std::string_view name : catalog::NamesWith(catalog::kStepWrite)) localWriteNames.emplace(name);

  // Lower case, as OpenAPI spells the operation keys of a path item; an upper-case "GET" is not in
  // this set.
  openAPIMethods = {"get", "post", "put", "delete", "patch", "head", "options"};

  buildPSDeny(psDeny);
}

const Tables& tables() {
  // A function-local static is initialised once even when several threads arrive together, and
  // being const it can be read afterwards without a lock.
  static const Tables t;
  return t;
}

void Init() { (void)tables(); }

// Returns the mutex for one file name, not yet locked; the caller locks it. Names are compared
// byte for byte, so callers that must exclude each other have to pass the same spelling.
std::mutex& exeLock(std::string_view fileName) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;  // guarded by mu
  // Guards only the lookup and is released on return, so waiting for one executable's mutex does
  // not hold up callers asking for another.
  std::lock_guard<std::mutex> hold(mu);
  auto it = locks.find(fileName);
  if (it == locks.end()) it = locks.emplace(std::string(fileName), std::make_unique<std::mutex>()).first;
  // The reference outlives the guard because entries are never erased and each mutex sits in its
  // own heap allocation, which later insertions do not move.
  return *it->second;
}

}  // namespace tevako::kernel::tool
