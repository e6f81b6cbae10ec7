/*
 * Pins the table of back-office functions from several sides. One test compares each row with a
 * hand-written copy, another compares the names with the tool catalogue, and a third checks rules
 * that hold for every row whatever its content. The last two cover argument counts, lookup by name
 * and the exact wording of chosen descriptions. A new function therefore needs a row here, at the
 * same position as in the catalogue, and must also satisfy the general rules.
 */
#include "kernel/tool/api_catalog.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/catalog/catalog.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool {
namespace {

// One catalogue row as the table of functions gives it. `args` lists the
// positional values: name, "?" when optional, and where the value goes
// (slot, query, body, raw, upload, or local for a value only the pipeline
// reads).
struct Want {
  const char* name;
  const char* method;
  const char* path;
  // Written as space-separated tokens in positional order, which is the order in which a caller
  // passes the values. An empty string means that the function takes none.
  const char* args;
  // Compared with PageMax. It is above zero on the rows that take page_size, and 0 on the others,
  // including those that take a plain limit.
  int max;
};

// Compared by index, so the order is part of the expectation: a row inserted in the middle shifts
// all later ones and makes each of them fail.
const Want kWant[] = {
    {"listpages", "GET", "/pages", "keyword?:query page?:query page_size?:query", 100},
    {"getpage", "GET", "/pages/{0}/detail", "uuid:slot", 0},
    {"createpage", "POST", "/pages", "title:body path:body", 0},
    {"savepage", "PUT", "/pages/{0}", "uuid:slot title:body path:body content?:body file?:local", 0},
    {"deletepage", "DELETE", "/pages/{0}", "uuid:slot", 0},
    {"clearpages", "POST", "/pages/clear", "", 0},
    {"getsite", "GET", "/site/config", "", 0},
    {"listnav", "GET", "/site/nav", "", 0},
    {"savenav", "PUT", "/site/nav", "body:raw", 0},
    {"setsite", "PUT", "/site/config", "site_name?:body theme?:body portal_locale?:body", 0},
    {"uploadimage", "POST", "/materials/upload", "path:upload", 0},
    {"uploadfile", "POST", "/knowledge/documents", "path:upload", 0},
    {"listdocs", "GET", "/knowledge/documents", "keyword?:query page?:query page_size?:query", 100},
    {"downloaddoc", "GET", "/knowledge/documents/{0}/download", "uuid:slot", 0},
    {"deletedoc", "DELETE", "/knowledge/documents/{0}", "uuid:slot", 0},
    {"retrydocs", "POST", "/knowledge/documents/retry-failed", "", 0},
    {"reconciledocs", "POST", "/knowledge/documents/reconcile", "", 0},
    {"analytics", "GET", "/analytics/overview", "from?:query to?:query", 0},
    {"analyticstrends", "GET", "/analytics/traffic/trends", "from:query to:query granularity?:query", 0},
    {"analyticstops", "GET", "/analytics/traffic/top-targets", "from:query to:query action?:query limit?:query", 0},
    {"analyticsactions", "GET", "/analytics/traffic/actions", "from:query to:query", 0},
    {"analyticsorders", "GET", "/analytics/orders/trends", "from:query to:query granularity?:query", 0},
    {"analyticsgeo", "GET", "/analytics/geo", "from:query to:query limit?:query", 0},
    {"attributions", "GET", "/adtracking/attributions",
     "from?:query to?:query visitor_uuid?:query ad_id?:query page?:query page_size?:query", 100},
    {"conversions", "GET", "/adtracking/conversions",
     "from?:query to?:query event_type?:query page?:query page_size?:query", 100},
    {"listquotations", "GET", "/quotations",
     "keyword?:query deleted?:query visitor_bound?:query page?:query page_size?:query", 200},
    {"getquotation", "GET", "/quotations/{0}", "uuid:slot", 0},
    {"createquotation", "POST", "/quotations", "body:raw", 0},
    {"batchquotations", "POST", "/quotations/batch", "body:raw", 0},
    {"updatequotation", "PUT", "/quotations/{0}", "uuid:slot body:raw", 0},
    {"deletequotation", "DELETE", "/quotations/{0}", "uuid:slot", 0},
    {"batchdeletequotations", "POST", "/quotations/batch-delete", "body:raw", 0},
    {"batchpricequotations", "POST", "/quotations/batch-price", "body:raw", 0},
    {"listquoteitems", "GET", "/quotation-items",
     "keyword?:query fulfillment_adapter_uuid?:query page?:query page_size?:query", 200},
    {"getquoteitem", "GET", "/quotation-items/{0}", "uuid:slot", 0},
    {"createquoteitem", "POST", "/quotation-items", "body:raw", 0},
    {"batchquoteitems", "POST", "/quotation-items/batch", "body:raw", 0},
    {"updatequoteitem", "PUT", "/quotation-items/{0}", "uuid:slot body:raw", 0},
    {"deletequoteitem", "DELETE", "/quotation-items/{0}", "uuid:slot", 0},
    {"batchdeletequoteitems", "POST", "/quotation-items/batch-delete", "body:raw", 0},
    {"batchpricequoteitems", "POST", "/quotation-items/batch-price", "body:raw", 0},
    {"extractquoteitems", "POST", "/quotation-items/extract", "path:upload", 0},
    {"listorders", "GET", "/orders", "keyword?:query page?:query page_size?:query", 100},
    {"getorder", "GET", "/orders/{0}", "uuid:slot", 0},
    {"listrefunds", "GET", "/orders/{0}/refunds", "uuid:slot", 0},
    {"refundorder", "POST", "/orders/{0}/refund", "uuid:slot body:raw", 0},
    {"setexpress", "PUT", "/orders/{0}/express-no", "uuid:slot express_no:body", 0},
    {"setdelivery", "PUT", "/orders/{0}/delivery", "uuid:slot body:raw", 0},
    {"setremark", "PUT", "/orders/{0}/remark", "uuid:slot remark:body", 0},
    {"retryfulfill", "POST", "/orders/{0}/fulfillment/retry", "uuid:slot", 0},
    {"listadapters", "GET", "/fulfillment/adapters", "keyword?:query page?:query page_size?:query", 100},
    {"getadapter", "GET", "/fulfillment/adapters/{0}", "uuid:slot", 0},
    {"createadapter", "POST", "/fulfillment/adapters", "body:raw", 0},
    {"updateadapter", "PUT", "/fulfillment/adapters/{0}", "uuid:slot body:raw", 0},
    {"deleteadapter", "DELETE", "/fulfillment/adapters/{0}", "uuid:slot", 0},
    {"testadapter", "POST", "/fulfillment/adapters/{0}/test", "uuid:slot", 0},
    {"discoverfulfill", "POST", "/fulfillment/discover", "body:raw", 0},
    {"listusers", "GET", "/users", "keyword?:query page?:query page_size?:query", 100},
    {"listnonadmins", "GET", "/users/non-admins", "keyword?:query page?:query page_size?:query", 100},
    {"getuser", "GET", "/users/{0}", "uuid:slot", 0},
    {"createuser", "POST", "/users", "body:raw", 0},
    {"updateuser", "PUT", "/users/{0}", "uuid:slot body:raw", 0},
    {"setuserroles", "PUT", "/users/{0}/roles", "uuid:slot body:raw", 0},
    {"setuserstatus", "PUT", "/users/{0}/status", "uuid:slot status:body", 0},
    {"resetpassword", "POST", "/users/{0}/reset-password", "uuid:slot password:body", 0},
    {"deleteuser", "DELETE", "/users/{0}", "uuid:slot", 0},
    {"listadmins", "GET", "/admins", "", 0},
    {"listroles", "GET", "/roles", "", 0},
    {"getrole", "GET", "/roles/{0}", "uuid:slot", 0},
    {"createrole", "POST", "/roles", "body:raw", 0},
    {"updaterole", "PUT", "/roles/{0}", "uuid:slot body:raw", 0},
    {"deleterole", "DELETE", "/roles/{0}", "uuid:slot", 0},
    {"roleusers", "GET", "/roles/{0}/users", "uuid:slot", 0},
    {"listperms", "GET", "/permissions", "module?:query", 0},
    {"listpermmodules", "GET", "/permissions/modules", "", 0},
    {"getperm", "GET", "/permissions/{0}", "uuid:slot", 0},
};

TEST(APICatalog, EveryRowInOrder) {
  const auto& cat = apiCatalog();
  // This must be an ASSERT: the loop runs to the catalogue's size and indexes kWant with the same
  // counter, so a longer catalogue would read past the array.
  ASSERT_EQ(std::size(kWant), cat.size());
  for (size_t i = 0; i < cat.size(); ++i) {
    const Want& w = kWant[i];
    const apiFn& fn = cat[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(fn.Name, w.name);
    EXPECT_EQ(fn.Method, w.method);
    EXPECT_EQ(fn.Path, w.path);
    EXPECT_EQ(fn.PageMax, w.max);
    // No row uses fixed values, and each one must carry a description.
    EXPECT_TRUE(fn.Fixed.empty());
    EXPECT_FALSE(fn.Desc.empty());

    // What the row should contain is rebuilt from the args text first, then compared with the
    // row's fields after the loop.
    int slot = 0;
    bool raw = false, upload = false;
    std::vector<std::string> query, body, params, optional;
    std::istringstream in(w.args);
    for (std::string tok; in >> tok;) {
      // The token is cut at the colon: "page_size?:query" gives the name "page_size?" and the
      // place "query". The question mark is then removed, leaving "page_size", which is noted as
      // optional.
      std::string name = tok.substr(0, tok.find(':'));
      const std::string where = tok.substr(tok.find(':') + 1);
      if (name.ends_with("?")) {
        name.pop_back();
        optional.push_back(name);
      }
      // Added whatever its place is. A "local" value matches none of the tests below, so
      // savepage's file shows up in the parameters but not in the slot, query or body.
      params.push_back(name);
      if (where == "slot") ++slot;
      if (where == "query") query.push_back(name);
      if (where == "body") body.push_back(name);
      // A raw value sets the flag and is not added to the body names: for "body:raw" the row must
      // have Raw true and an empty Body list. An upload works the same way.
      raw = raw || where == "raw";
      upload = upload || where == "upload";
    }
    EXPECT_EQ(fn.Slot, slot);
    // Vectors compare element by element, so the order of the names counts as well as the set.
    EXPECT_EQ(fn.Query, query);
    EXPECT_EQ(fn.Body, body);
    EXPECT_EQ(fn.Raw, raw);
    EXPECT_EQ(fn.Upload, upload);
    std::vector<std::string> gotParams, gotOptional;
    for (const auto& p : fn.Params) {
      gotParams.push_back(p.Name);
      // Optional names are collected in parameter order, matching how the loop above gathers them.
      if (p.Optional) gotOptional.push_back(p.Name);
      EXPECT_FALSE(p.Desc.empty()) << p.Name;
      // The type is left blank on every parameter.
      EXPECT_EQ(p.Type, "") << p.Name;
    }
    EXPECT_EQ(gotParams, params);
    EXPECT_EQ(gotOptional, optional);
  }
}

// The rows are the tool catalogue's back-office functions, in its order.
TEST(APICatalog, NamesAreTheToolCatalogues) {
  // The views borrow each name instead of copying it, so the text behind them has to outlive the
  // comparison.
  std::vector<std::string_view> names;
  for (const apiFn& fn : apiCatalog()) names.emplace_back(fn.Name);
  // Equal as sequences: the same names in another order would fail, as would a function present on
  // one side alone.
  EXPECT_EQ(names, catalog::NamesOf(catalog::Family::kAPI));
}

// What the pipeline and the request builder rely on.
TEST(APICatalog, Invariants) {
  std::set<std::string> names;
  for (const apiFn& fn : apiCatalog()) {
    SCOPED_TRACE(fn.Name);
    // insert() reports false in second when the name is already there, which catches a duplicate
    // that the lookup by name could not tell apart.
    EXPECT_TRUE(names.insert(fn.Name).second) << "repeated";
    EXPECT_FALSE(fn.Name.empty());
    // Lower-case letters only: a digit, an underscore or a capital in a name fails here.
    for (char c : fn.Name) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_THAT(fn.Method, ::testing::AnyOf("GET", "POST", "PUT", "DELETE"));
    EXPECT_TRUE(fn.Path.starts_with("/"));
    // Named values go either to the query or to the body of one request, not to both.
    EXPECT_FALSE(!fn.Query.empty() && !fn.Body.empty());
    if (fn.Upload || fn.Raw) {
      // An upload or a raw body takes up the whole request body, so such a row can have no named
      // values, and it cannot be both kinds at once.
      EXPECT_TRUE(fn.Query.empty() && fn.Body.empty());
      EXPECT_FALSE(fn.Upload && fn.Raw);
    }
    // An uploading row has no path slot, so its file path is the first positional value.
    if (fn.Upload) EXPECT_EQ(fn.Slot, 0);
    int marks = 0;
    // Each search starts one past the last brace found, which counts every mark once:
    // "/pages/{0}/detail" gives 1, and "/pages" gives 0. A slot without a mark would lose its
    // value, and a mark without a slot would reach the server as text.
    for (size_t at = fn.Path.find('{'); at != std::string::npos; at = fn.Path.find('{', at + 1)) ++marks;
    EXPECT_EQ(marks, fn.Slot);
    if (fn.Slot == 1) {
      EXPECT_NE(fn.Path.find("{0}"), std::string::npos);
      // The slot is filled from the first positional value, so uuid has to lead the parameter
      // list.
      EXPECT_EQ(fn.Params[0].Name, "uuid");
    }
    // Params are the positional values, savepage's local file excepted.
    const size_t extra = fn.Name == "savepage" ? 1 : 0;
    // The local file is read by the pipeline and not sent as a value of its own, so savepage has
    // five parameters while needArgs() gives 4.
    EXPECT_EQ(fn.Params.size(), static_cast<size_t>(fn.needArgs()) + extra);
  }
}

// The count is the slot, plus the query and body names, plus one for a raw body or an upload.
// savepage has 1 slot and 3 body names, so 4; refundorder has 1 slot and a raw body, so 2.
// Optional values count too: listorders gives 3 although all three may be left blank.
TEST(APICatalog, NeedArgs) {
  struct Row {
    const char* name;
    int need;
  };
  const Row rows[] = {{"savepage", 4},   {"savenav", 1},      {"refundorder", 2},
                      {"uploadfile", 1}, {"clearpages", 0},   {"listorders", 3},
                      {"listquotations", 5}};
  for (const auto& r : rows) EXPECT_EQ(findAPI(r.name)->needArgs(), r.need) << r.name;
  EXPECT_EQ(findAPI("savepage")->Params.size(), 5u);
  // Lookup is case-sensitive, and an unknown name gives a null pointer, so code that takes names
  // from outside has to test the result.
  EXPECT_EQ(findAPI("SavePage"), nullptr);
}

// These texts tell the model how to fill in the arguments, so the match is exact and a change of
// wording must be made here too. Parameters are addressed by position, which ties the checks to
// the order of the rows above.
TEST(APICatalog, TellingTextsAsOffered) {
  const apiFn* nav = findAPI("savenav");
  EXPECT_EQ(nav->Desc,
            "整份替换导航菜单。先 listnav。还要留下的旧项必须带上原来的 uuid，漏掉的旧项会被删除。新项不要填 uuid。"
            "站内页填 page_uuid，填页面路径无效。不要用 setsite、createpage 或 savepage 代替");
  EXPECT_EQ(nav->Params[0].Desc,
            "JSON，必须是 {\"items\":[...]}。每项：name 菜单文字；page_uuid 站内页面 uuid，来自 listpages 或 "
            "createpage，外链不填；sort 从 0 递增；uuid 只在修改旧项时填，值来自 listnav，新建不填；parent_uuid "
            "做子菜单时填父项 uuid，顶级不填；external_url 外链地址，填了就不要填 page_uuid。示例：{\"items\":"
            "[{\"uuid\":\"菜单项uuid\",\"name\":\"首页\",\"page_uuid\":\"页面uuid\",\"sort\":0},{\"name\":\"价格\","
            "\"page_uuid\":\"另一页面uuid\",\"sort\":1}]}");
  const apiFn* save = findAPI("savepage");
  // Index 4 is the local file and index 3 the page content. The two descriptions refer to each
  // other: content stays empty when a file is given.
  EXPECT_EQ(save->Params[4].Desc, "本地 html 路径，相对站点根，如 文档/Why Us.html。每一页填自己的路径。程序读取全文作为正文");
  EXPECT_EQ(save->Params[3].Desc, "页面 HTML。发布本地已有文件时留空，改用 file。不要提交「正文略」");
  // Index 2 is the portal locale. For this value, as for the granularity and the status below, the
  // text lists the accepted codes and warns against their Chinese names.
  EXPECT_EQ(findAPI("setsite")->Params[2].Desc, "只能填 zh-CN 或 en-US。不改就留空，不要写「中文」「英文」");
  EXPECT_EQ(findAPI("analyticsorders")->Params[2].Desc, "只能填 day 或 week。不填就留空，不要写「按日」「按周」");
  EXPECT_EQ(findAPI("setuserstatus")->Params[1].Desc, "只能填 active 或 disabled。不要写「启用」「停用」");
  EXPECT_EQ(findAPI("refundorder")->Desc, "对订单发起退款。金额与原因须符合业务约束，操作前确认用户意图");
  EXPECT_EQ(findAPI("getquotation")->Params[0].Desc, "报价单 uuid，不是报价项 uuid");
  EXPECT_EQ(findAPI("clearpages")->Desc, "清空站点全部已发布页面。高风险，须用户明确确认。清空后导航可能失效，需另调 savenav");
  // Deletions ask the model to have the user confirm first.
  for (const char* name : {"deletepage", "deletedoc", "deletequotation", "batchdeletequotations", "deletequoteitem",
                           "batchdeletequoteitems", "deleteadapter", "deleteuser", "deleterole"}) {
    // Only this phrase is required, so the rest of each description may differ. The list is
    // written out by hand, and a new delete function has to be added to it to be checked.
    // clearpages is not on it, because its full text is compared above.
    EXPECT_THAT(findAPI(name)->Desc, ::testing::HasSubstr("删除前须用户明确确认")) << name;
  }
}

}  // namespace
}  // namespace tevako::kernel::tool
