// The fixed rows of the back-office catalogue: every function that is not a
// paged list. The texts are what the model reads about each function: what
// it reads or changes, which neighbouring function to use instead, and for
// deletions that the user must confirm first.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/catalog/catalog.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/internal/api_rows.h"

namespace tevako::kernel::tool::internal {

namespace {

// Holds a table of request descriptions for the back-office functions that are not paged, and fits
// it into a catalogue array that is already partly filled. Two small builders make the mandatory
// and optional parameters that the table rows carry. The rows come without names: buildFixedRows
// walks the array, skips entries that have a name, moves the next table row into each gap and then
// names it by its position in the tool catalogue. The paged rows must therefore be in the array
// beforehand, and the table must keep the catalogue's order, because position is the sole link
// between a row and its name.
llm::ToolParam req(std::string name, std::string desc) {
  // Optional is not mentioned here, so it keeps whatever default ToolParam gives it; that one
  // field is the whole difference from opt below. Changing the default in ToolParam would thus
  // change the meaning of each parameter built by this function, such as the uuid of getpage. The
  // arguments come in by value and are moved on, so a literal in the table becomes one temporary
  // string that is handed over instead of being copied again.
  return llm::ToolParam{.Name = std::move(name), .Desc = std::move(desc)};
}
// Builds a parameter that the caller may leave out. The choice between req and opt is made per
// row, not per parameter name: from and to are optional for analytics but required for
// analyticstrends and the other analytics rows. The Desc texts often repeat the choice in words,
// for instance that a blank value means "leave unchanged" in setsite, so switching a parameter
// between the two builders usually means adjusting its text and the row's own Desc as well.
llm::ToolParam opt(std::string name, std::string desc) {
  // Designated initializers have to follow the order in which the members are declared, here Name,
  // Desc, Optional. Reordering the members of ToolParam therefore means reordering this line too.
  // The same holds for apiFn and the table rows below, where fields are left out freely but never
  // swapped.
  return llm::ToolParam{.Name = std::move(name), .Desc = std::move(desc), .Optional = true};
}

// The rows in catalogue order, the paged lists left out; each takes its name
// from the tool catalogue's back-office function at its place.
std::vector<apiFn> fixedRows() {
  // Rules the rows share. Slot is 1 exactly where Path contains {0}, and uuid is then the first
  // parameter. Names listed in Body or Query each have a parameter of the same name. A Raw row has
  // no Body list but one parameter called body that describes the JSON, and an Upload row takes a
  // single local path. In savepage, file is a parameter yet not in Body, since its text says the
  // content is read from that file. Name stays unset, and the function names in the comments are
  // not read by any code, so moving a row changes the name it receives.
  return {
      // Pages and the site.
      // getpage
      {.Method = "GET",
       .Path = "/pages/{0}/detail",
       .Desc = "只在用户要看已上线某一页正文时用。发布或更新本地 html 禁止调用：savepage 的 file 指向本地文件，程序读全文"
               "提交。禁止把 listpages 结果逐页 getpage，也不要在 savepage 后再 getpage 核对",
       .Slot = 1,
       .Params = {req("uuid", "页面 uuid，来自 listpages")}},
      // createpage
      {.Method = "POST",
       .Path = "/pages",
       .Desc = "创建页面壳（标题+路径），不含正文，也不会进入导航菜单。创建后要写正文用 savepage；要进菜单再调 savenav，"
               "page_uuid 用这里返回的 uuid。不要用本接口代替配菜单",
       .Body = {"title", "path"},
       .Params = {req("title", "标题"), req("path", "站点路径，如 /index。这不是菜单，也不是本地文件路径")}},
      // savepage
      {.Method = "PUT",
       .Path = "/pages/{0}",
       .Desc = "保存页面正文，用于发布或更新上线。不会把页面放进导航菜单。本地已有 html 时 file 填该文件路径、content "
               "留空，程序读取全文再提交。一次一页，不要照抄上一页的 file。配图用占位符，data-image-prompt "
               "写画面描述，程序会生图并填上地址。页内下单块 data-quarn-quotation-uuid "
               "必须填报价单 uuid（listquotations/getquotation），禁止填报价项 uuid",
       .Slot = 1,
       .Body = {"title", "path", "content"},
       .Params = {req("uuid", "页面 uuid"), req("title", "标题"),
                  req("path", "站点路径，如 /why-us。这不是本地文件，也不是菜单"),
                  opt("content", "页面 HTML。发布本地已有文件时留空，改用 file。不要提交「正文略」"),
                  opt("file", "本地 html 路径，相对站点根，如 文档/Why Us.html。每一页填自己的路径。程序读取全文作为正文")}},
      // deletepage
      {.Method = "DELETE",
       .Path = "/pages/{0}",
       .Desc = "删除一个已发布页面。不可恢复，删除前须用户明确确认。不会自动清导航，菜单里若还指向该页须另调 savenav",
       .Slot = 1,
       .Params = {req("uuid", "页面 uuid")}},
      // clearpages
      {.Method = "POST",
       .Path = "/pages/clear",
       .Desc = "清空站点全部已发布页面。高风险，须用户明确确认。清空后导航可能失效，需另调 savenav"},
      // getsite
      {.Method = "GET",
       .Path = "/site/config",
       .Desc = "读取站点名称、主题、门户语言、页眉、页脚和首页 uuid。返回里没有导航菜单。不要在这里找菜单，看菜单用 "
               "listnav，改菜单用 savenav"},
      // listnav
      {.Method = "GET",
       .Path = "/site/nav",
       .Desc = "读取导航菜单的全部项。配菜单前必须先调。每项的 uuid 是菜单项编号，page_uuid 是它指向的页面。getsite 和 "
               "listpages 不能代替"},
      // savenav
      {.Method = "PUT",
       .Path = "/site/nav",
       .Desc = "整份替换导航菜单。先 listnav。还要留下的旧项必须带上原来的 uuid，漏掉的旧项会被删除。新项不要填 "
               "uuid。站内页填 page_uuid，填页面路径无效。不要用 setsite、createpage 或 savepage 代替",
       .Raw = true,
       .Params = {req("body",
                      "JSON，必须是 {\"items\":[...]}。每项：name 菜单文字；page_uuid 站内页面 uuid，来自 listpages 或 "
                      "createpage，外链不填；sort 从 0 递增；uuid 只在修改旧项时填，值来自 listnav，新建不填；"
                      "parent_uuid 做子菜单时填父项 uuid，顶级不填；external_url 外链地址，填了就不要填 page_uuid。"
                      "示例：{\"items\":[{\"uuid\":\"菜单项uuid\",\"name\":\"首页\",\"page_uuid\":\"页面uuid\","
                      "\"sort\":0},{\"name\":\"价格\",\"page_uuid\":\"另一页面uuid\",\"sort\":1}]}")}},
      // setsite
      {.Method = "PUT",
       .Path = "/site/config",
       .Desc = "只改网站名称、主题或门户语言，不改的留空。不能改导航菜单。配菜单用 listnav 读、savenav 整份提交",
       .Body = {"site_name", "theme", "portal_locale"},
       .Params = {opt("site_name", "网站名称。不改就留空，不要填「不改」"), opt("theme", "主题。不改就留空"),
                  opt("portal_locale", "只能填 zh-CN 或 en-US。不改就留空，不要写「中文」「英文」")}},
      // Materials and the knowledge base.
      // uploadimage
      {.Method = "POST",
       .Path = "/materials/upload",
       .Desc = "把输入框附件里的图片上传为物料，返回可引用地址。引用片段不是文件，不要用本接口。非图片文件用 uploadfile",
       .Upload = true,
       .Params = {req("path", "本地路径，相对站点根")}},
      // uploadfile
      {.Method = "POST",
       .Path = "/knowledge/documents",
       .Desc = "把输入框附件里的文件上传到知识库。引用片段不是文件，不要用本接口。图片物料用 uploadimage",
       .Upload = true,
       .Params = {req("path", "本地路径，相对站点根")}},
      // downloaddoc
      {.Method = "GET",
       .Path = "/knowledge/documents/{0}/download",
       .Desc = "下载知识库文档的源文件。uuid 来自 listdocs。只核对是否已上传用 listdocs，不要为核对而下载",
       .Slot = 1,
       .Params = {req("uuid", "文档 uuid，来自 listdocs")}},
      // deletedoc
      {.Method = "DELETE",
       .Path = "/knowledge/documents/{0}",
       .Desc = "删除知识库里的一个文档。不可恢复，删除前须用户明确确认。uuid 来自 listdocs",
       .Slot = 1,
       .Params = {req("uuid", "文档 uuid")}},
      // retrydocs
      {.Method = "POST",
       .Path = "/knowledge/documents/retry-failed",
       .Desc = "把同步到 AI 服务失败的知识库文档全部重新同步一次。只重试已在知识库里的失败文档，不上传新文件；"
               "上传新文件用 uploadfile，本接口不能代替"},
      // reconciledocs
      {.Method = "POST",
       .Path = "/knowledge/documents/reconcile",
       .Desc = "发起知识库与 AI 服务的全量比对，只找出两边不一致的文档，既不上传也不删除。重试失败的同步用 "
               "retrydocs，上传新文件用 uploadfile"},
      // Analytics.
      // analytics
      {.Method = "GET",
       .Path = "/analytics/overview",
       .Desc = "读取访问统计概览（浏览量、访客数、订单数、收入）。按天或按周的流量走势用 analyticstrends，订单收入走势用 analyticsorders",
       .Query = {"from", "to"},
       .Params = {opt("from", "开始时间，可空"), opt("to", "结束时间，可空")}},
      // analyticstrends
      {.Method = "GET",
       .Path = "/analytics/traffic/trends",
       .Desc = "读取流量走势，按天或按周汇总。from、to 必填。只要总数用 analytics，订单收入走势用 analyticsorders",
       .Query = {"from", "to", "granularity"},
       .Params = {req("from", "开始时间"), req("to", "结束时间"),
                  opt("granularity", "只能填 day 或 week。不填就留空，不要写「按日」「按周」")}},
      // analyticstops
      {.Method = "GET",
       .Path = "/analytics/traffic/top-targets",
       .Desc = "读取访问最多的目标（页面、按钮等）排行。from、to 必填，limit 是返回条数。看各类动作的次数分布用 analyticsactions",
       .Query = {"from", "to", "action", "limit"},
       .Params = {req("from", "开始时间"), req("to", "结束时间"), opt("action", "动作类型，可空"),
                  opt("limit", "返回条数，正整数，可空")}},
      // analyticsactions
      {.Method = "GET",
       .Path = "/analytics/traffic/actions",
       .Desc = "读取各类访问动作的次数分布。from、to 必填。看具体目标排行用 analyticstops",
       .Query = {"from", "to"},
       .Params = {req("from", "开始时间"), req("to", "结束时间")}},
      // analyticsorders
      {.Method = "GET",
       .Path = "/analytics/orders/trends",
       .Desc = "读取订单数与收入走势，按天或按周汇总。from、to 必填。查具体订单用 listorders",
       .Query = {"from", "to", "granularity"},
       .Params = {req("from", "开始时间"), req("to", "结束时间"),
                  opt("granularity", "只能填 day 或 week。不填就留空，不要写「按日」「按周」")}},
      // analyticsgeo
      {.Method = "GET",
       .Path = "/analytics/geo",
       .Desc = "读取访客地区分布。from、to 必填，limit 是返回条数",
       .Query = {"from", "to", "limit"},
       .Params = {req("from", "开始时间"), req("to", "结束时间"), opt("limit", "返回条数，正整数，可空")}},
      // Quotations.
      // getquotation
      {.Method = "GET",
       .Path = "/quotations/{0}",
       .Desc = "读取报价单详情。页面 data-quarn-quotation-uuid、门户下单、用户给出的「报价 uuid」都走这里。报价项 uuid "
               "调本接口会失败，应改用 getquoteitem；本接口失败不要改去断定「后台没有报价」，先确认 uuid 是否来自 listquotations",
       .Slot = 1,
       .Params = {req("uuid", "报价单 uuid，不是报价项 uuid")}},
      // createquotation
      {.Method = "POST",
       .Path = "/quotations",
       .Desc = "创建报价单（可下单的整单）。页面要能下单必须有报价单，不能只用报价项。items 可引用已有报价项的 "
               "quotation_item_uuid，也可直接写 name/price/price_unit。创建成功后把返回的报价单 uuid 写入页面 "
               "data-quarn-quotation-uuid，禁止把报价项 uuid 写进去。一次建多条用 batchquotations，不要循环本接口",
       .Raw = true,
       .Params = {req("body",
                      "JSON：title 必填；items 数组必填，每项可含 quotation_item_uuid 或 name、price、price_unit、"
                      "quantity；visitor_id 可选（0/省略=公开）；sms_notify_fulfillment 可选 bool；remark "
                      "可选（管理端备注，不对访客展示）")}},
      // batchquotations
      {.Method = "POST",
       .Path = "/quotations/batch",
       .Desc = "一次创建 1 到 100 张报价单，每张的字段同 createquotation。只建一张用 createquotation。创建成功后把返回的"
               "报价单 uuid 写入页面 data-quarn-quotation-uuid，禁止写报价项 uuid",
       .Raw = true,
       .Params = {req("body",
                      "JSON，必须是 {\"items\":[...]}，1 到 100 项；每项同 createquotation：title、items 必填，"
                      "visitor_id、sms_notify_fulfillment、remark 可选")}},
      // updatequotation
      {.Method = "PUT",
       .Path = "/quotations/{0}",
       .Desc = "修改报价单的标题、行项目、备注或短信通知设置。items 整份替换，没列出的行会被去掉。只改总价用 "
               "batchpricequotations。uuid 必须是报价单 uuid，不是报价项 uuid",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "报价单 uuid"),
                  req("body",
                      "JSON：title、items、remark、sms_notify_fulfillment 按需填；items 每项可含 quotation_item_uuid "
                      "或 name、price、price_unit、quantity")}},
      // deletequotation
      {.Method = "DELETE",
       .Path = "/quotations/{0}",
       .Desc = "软删除一张报价单。软删后不能再下单，页面里指向它的下单块会失效。删除前须用户明确确认。一次删多张用 batchdeletequotations",
       .Slot = 1,
       .Params = {req("uuid", "报价单 uuid")}},
      // batchdeletequotations
      {.Method = "POST",
       .Path = "/quotations/batch-delete",
       .Desc = "一次软删除 1 到 100 张报价单，软删后都不能再下单。删除前须用户明确确认。只删一张用 deletequotation",
       .Raw = true,
       .Params = {req("body", "JSON：uuids 数组 1 到 100，填报价单 uuid")}},
      // batchpricequotations
      {.Method = "POST",
       .Path = "/quotations/batch-price",
       .Desc = "批量改报价单 total_amount，不改 items、不改模板、不改订单。改完允许总价与行合计不一致。改模板单价用 "
               "batchpricequoteitems，两者互不联动。mode：set=新值等于 value；delta=旧值加 value；percent=旧值乘 "
               "(1+value/100)。结果四舍五入到 2 位；任一算出小于 0 则整批 400 不落库",
       .Raw = true,
       .Params = {req("body", "JSON：uuids 数组 1 到 100；mode 只能填 set、delta、percent；value 是数字")}},
      // Quote items.
      // getquoteitem
      {.Method = "GET",
       .Path = "/quotation-items/{0}",
       .Desc = "读取报价项（收费模板）详情。页面下单 uuid、用户说的「报价 uuid」不要用本接口；对本接口 not found "
               "不能断定后台没有该报价，须改用 getquotation 或 listquotations",
       .Slot = 1,
       .Params = {req("uuid", "报价项 uuid，不是报价单 uuid")}},
      // createquoteitem
      {.Method = "POST",
       .Path = "/quotation-items",
       .Desc = "创建报价项（收费模板）。按名称去重：同名未删除项已存在时服务端返回既有对象，不新建。创建后不会自动出现"
               "可下单报价；要上架下单还须 createquotation，并把报价单 uuid 绑到页面。不要把本接口返回的 uuid 写入 "
               "data-quarn-quotation-uuid。一次建多条用 batchquoteitems",
       .Raw = true,
       .Params = {req("body",
                      "JSON：name、price、price_unit 必填；desc、remark、fulfillment_adapter_uuid、"
                      "external_product_code 可选。remark 是管理端备注，与对外描述 desc 不同")}},
      // batchquoteitems
      {.Method = "POST",
       .Path = "/quotation-items/batch",
       .Desc = "一次创建 1 到 100 个报价项（收费模板），按名称去重同 createquoteitem。只建一个用 createquoteitem。"
               "报价项不能直接下单，要上架还须 createquotation。不要把返回的 uuid 写入 data-quarn-quotation-uuid",
       .Raw = true,
       .Params = {req("body",
                      "JSON，必须是 {\"items\":[...]}，1 到 100 项；每项同 createquoteitem：name、price、price_unit "
                      "必填")}},
      // updatequoteitem
      {.Method = "PUT",
       .Path = "/quotation-items/{0}",
       .Desc = "修改报价项（收费模板）的名称、单价、单位、说明或绑定的发货适配器。已有报价单里的行不会跟着变。"
               "只改单价、一次改多个用 batchpricequoteitems",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "报价项 uuid，不是报价单 uuid"),
                  req("body",
                      "JSON：name、price、price_unit、desc、remark、fulfillment_adapter_uuid、external_product_code "
                      "按需填")}},
      // deletequoteitem
      {.Method = "DELETE",
       .Path = "/quotation-items/{0}",
       .Desc = "软删除一个报价项（收费模板）。已引用它的报价单不受影响。删除前须用户明确确认。一次删多个用 batchdeletequoteitems",
       .Slot = 1,
       .Params = {req("uuid", "报价项 uuid")}},
      // batchdeletequoteitems
      {.Method = "POST",
       .Path = "/quotation-items/batch-delete",
       .Desc = "一次软删除 1 到 100 个报价项（收费模板）。删除前须用户明确确认。只删一个用 deletequoteitem",
       .Raw = true,
       .Params = {req("body", "JSON：uuids 数组 1 到 100，填报价项 uuid")}},
      // batchpricequoteitems
      {.Method = "POST",
       .Path = "/quotation-items/batch-price",
       .Desc = "批量改报价项（收费模板）单价，不改已有报价单的总价和行项目。改报价单总价用 batchpricequotations，"
               "两者互不联动。mode：set=新值等于 value；delta=旧值加 value；percent=旧值乘 (1+value/100)。"
               "结果四舍五入到 2 位；任一算出小于 0 则整批 400 不落库",
       .Raw = true,
       .Params = {req("body", "JSON：uuids 数组 1 到 100；mode 只能填 set、delta、percent；value 是数字")}},
      // extractquoteitems
      {.Method = "POST",
       .Path = "/quotation-items/extract",
       .Desc = "从本地文件（价目表、报价单、合同等）提取建议的报价项，只返回结果，不保存。要保存再调 createquoteitem "
               "或 batchquoteitems",
       .Upload = true,
       .Params = {req("path", "本地路径，相对站点根")}},
      // Orders.
      // getorder
      {.Method = "GET",
       .Path = "/orders/{0}",
       .Desc = "读取一笔订单的详情（状态、金额、行项目、物流）。找订单用 listorders",
       .Slot = 1,
       .Params = {req("uuid", "订单 uuid")}},
      // listrefunds
      {.Method = "GET",
       .Path = "/orders/{0}/refunds",
       .Desc = "读取一笔订单的退款记录。发起退款用 refundorder",
       .Slot = 1,
       .Params = {req("uuid", "订单 uuid")}},
      // refundorder
      {.Method = "POST",
       .Path = "/orders/{0}/refund",
       .Desc = "对订单发起退款。金额与原因须符合业务约束，操作前确认用户意图",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "订单 uuid"), req("body", "JSON：amount 必填，reason 可空")}},
      // setexpress
      {.Method = "PUT",
       .Path = "/orders/{0}/express-no",
       .Desc = "填写或更正订单的快递单号。不走快递的交付（自提、上门、数字交付）用 setdelivery",
       .Slot = 1,
       .Body = {"express_no"},
       .Params = {req("uuid", "订单 uuid"), req("express_no", "快递单号")}},
      // setdelivery
      {.Method = "PUT",
       .Path = "/orders/{0}/delivery",
       .Desc = "登记订单不走快递的交付（自提、上门、数字交付等）。有快递单号用 setexpress",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "订单 uuid"),
                  req("body", "JSON：delivery_type 必填，只能填 pickup、onsite、digital、other；delivery_note "
                              "可选，交付说明")}},
      // setremark
      {.Method = "PUT",
       .Path = "/orders/{0}/remark",
       .Desc = "填写订单的内部备注，只给管理端看，访客看不到",
       .Slot = 1,
       .Body = {"remark"},
       .Params = {req("uuid", "订单 uuid"), req("remark", "备注")}},
      // retryfulfill
      {.Method = "POST",
       .Path = "/orders/{0}/fulfillment/retry",
       .Desc = "重新触发订单的自动发货。只在自动发货失败后用；先用 getorder 看失败原因，适配器的问题先用 testadapter "
               "排查",
       .Slot = 1,
       .Params = {req("uuid", "订单 uuid")}},
      // Fulfilment.
      // getadapter
      {.Method = "GET",
       .Path = "/fulfillment/adapters/{0}",
       .Desc = "读取一个发货适配器的配置。列出全部用 listadapters",
       .Slot = 1,
       .Params = {req("uuid", "适配器 uuid")}},
      // createadapter
      {.Method = "POST",
       .Path = "/fulfillment/adapters",
       .Desc = "创建发货适配器（自动发货协议配置）。不知道货源的协议时先用 discoverfulfill 探测。建好后用 testadapter "
               "试一次",
       .Raw = true,
       .Params = {req("body", "JSON：name、protocol、endpoint 必填；secret、config 可选；enabled 是布尔")}},
      // updateadapter
      {.Method = "PUT",
       .Path = "/fulfillment/adapters/{0}",
       .Desc = "修改发货适配器的配置或启停。改完可用 testadapter 试一次",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "适配器 uuid"),
                  req("body", "JSON：name、protocol、endpoint、secret、config、enabled 按需填；enabled 是布尔")}},
      // deleteadapter
      {.Method = "DELETE",
       .Path = "/fulfillment/adapters/{0}",
       .Desc = "删除一个发货适配器，绑定它的报价项不再自动发货。删除前须用户明确确认",
       .Slot = 1,
       .Params = {req("uuid", "适配器 uuid")}},
      // testadapter
      {.Method = "POST",
       .Path = "/fulfillment/adapters/{0}/test",
       .Desc = "用一条样例请求测试发货适配器是否可用，不产生真实订单",
       .Slot = 1,
       .Params = {req("uuid", "适配器 uuid")}},
      // discoverfulfill
      {.Method = "POST",
       .Path = "/fulfillment/discover",
       .Desc = "探测货源站点支持的自动发货协议，只返回探测结果，不创建适配器。要保存用 createadapter",
       .Raw = true,
       .Params = {req("body", "JSON：source_url 必填，货源站点地址；hint 可选")}},
      // Users, roles and permissions.
      // getuser
      {.Method = "GET",
       .Path = "/users/{0}",
       .Desc = "读取一个用户的资料和角色。找用户用 listusers",
       .Slot = 1,
       .Params = {req("uuid", "用户 uuid")}},
      // createuser
      {.Method = "POST",
       .Path = "/users",
       .Desc = "创建用户账号。角色另用 setuserroles 设置",
       .Raw = true,
       .Params = {req("body", "JSON：username、password 必填；name、phone、email 可选")}},
      // updateuser
      {.Method = "PUT",
       .Path = "/users/{0}",
       .Desc = "修改用户的基本资料（姓名、手机、邮箱）。改角色用 setuserroles，启停用 setuserstatus，改密码用 resetpassword",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "用户 uuid"), req("body", "JSON：name、phone、email 按需填")}},
      // setuserroles
      {.Method = "PUT",
       .Path = "/users/{0}/roles",
       .Desc = "整份替换用户的角色，没列出的旧角色会被去掉。角色 uuid 来自 listroles",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "用户 uuid"), req("body", "JSON：role_uuids 数组，填角色 uuid")}},
      // setuserstatus
      {.Method = "PUT",
       .Path = "/users/{0}/status",
       .Desc = "启用或停用用户。停用后不能登录，不是删除",
       .Slot = 1,
       .Body = {"status"},
       .Params = {req("uuid", "用户 uuid"), req("status", "只能填 active 或 disabled。不要写「启用」「停用」")}},
      // resetpassword
      {.Method = "POST",
       .Path = "/users/{0}/reset-password",
       .Desc = "重置用户密码。新密码只告诉用户本人，不要写进页面或文件",
       .Slot = 1,
       .Body = {"password"},
       .Params = {req("uuid", "用户 uuid"), req("password", "新密码")}},
      // deleteuser
      {.Method = "DELETE",
       .Path = "/users/{0}",
       .Desc = "删除一个用户账号。不可恢复，删除前须用户明确确认。只是不让登录用 setuserstatus 停用",
       .Slot = 1,
       .Params = {req("uuid", "用户 uuid")}},
      // listadmins
      {.Method = "GET",
       .Path = "/admins",
       .Desc = "列出管理员账号。含普通用户的全量列表用 listusers"},
      // listroles
      {.Method = "GET",
       .Path = "/roles",
       .Desc = "列出全部角色。看某个角色的权限用 getrole"},
      // getrole
      {.Method = "GET",
       .Path = "/roles/{0}",
       .Desc = "读取一个角色及其权限点。列出全部角色用 listroles",
       .Slot = 1,
       .Params = {req("uuid", "角色 uuid")}},
      // createrole
      {.Method = "POST",
       .Path = "/roles",
       .Desc = "创建角色。权限点 uuid 来自 listperms",
       .Raw = true,
       .Params = {req("body", "JSON：name 必填；desc 可选；permission_uuids 数组，填权限点 uuid")}},
      // updaterole
      {.Method = "PUT",
       .Path = "/roles/{0}",
       .Desc = "修改角色的名称、说明或权限点。permission_uuids 整份替换",
       .Slot = 1,
       .Raw = true,
       .Params = {req("uuid", "角色 uuid"), req("body", "JSON：name、desc、permission_uuids 按需填")}},
      // deleterole
      {.Method = "DELETE",
       .Path = "/roles/{0}",
       .Desc = "删除一个角色，持有它的用户会失去这些权限。删除前须用户明确确认。先用 roleusers 看谁在用",
       .Slot = 1,
       .Params = {req("uuid", "角色 uuid")}},
      // roleusers
      {.Method = "GET",
       .Path = "/roles/{0}/users",
       .Desc = "列出持有某个角色的用户",
       .Slot = 1,
       .Params = {req("uuid", "角色 uuid")}},
      // listperms
      {.Method = "GET",
       .Path = "/permissions",
       .Desc = "列出权限点，可按模块筛选。模块名来自 listpermmodules",
       .Query = {"module"},
       .Params = {opt("module", "模块名，可空")}},
      // listpermmodules
      {.Method = "GET",
       .Path = "/permissions/modules",
       .Desc = "列出权限模块名，用作 listperms 的 module"},
      // getperm
      {.Method = "GET",
       .Path = "/permissions/{0}",
       .Desc = "读取一个权限点的详情",
       .Slot = 1,
       .Params = {req("uuid", "权限点 uuid")}},
  };
}

}  // namespace

// Completes cat in place. The number of unnamed entries has to equal the number of rows in the
// table, currently 66. With more gaps than rows the call throws std::out_of_range and leaves the
// earlier gaps filled; with fewer gaps the last rows of the table are dropped without any error.
// Adding a function that is not paged therefore takes three matching changes: its name in the tool
// catalogue, its row at the same relative place in the table, and room for it in kAPICatalogRows.
// Once all entries have names, a further call changes nothing.
void buildFixedRows(std::array<apiFn, kAPICatalogRows>& cat) {
  // This list has to cover the paged functions as well, because it is indexed by the position in
  // cat and not by the position in the table. It must reach at least as far as the last unnamed
  // entry. The elements are views, so no characters are copied at this point; the catalogue's text
  // has to stay alive until the loop has made its own strings from them.
  const std::vector<std::string_view> names = catalog::NamesOf(catalog::Family::kAPI);
  // Not const, because the loop moves the rows out one by one. The table is built afresh on each
  // call and belongs to this function, so the emptied rows are simply discarded at the end and no
  // later call can meet a row that was already moved from.
  std::vector<apiFn> rows = fixedRows();
  // Counts the table rows handed out, separately from the array position. For example, if entries
  // 0, 1 and 3 are unnamed and entry 2 is a paged row, then table rows 0, 1 and 2 go to entries 0,
  // 1 and 3, and they take the catalogue names at 0, 1 and 3. Using one counter for both would
  // skip a table row at each paged entry.
  size_t next = 0;
  // The walk has to go upwards, since the table is written in catalogue order and its rows are
  // handed out from the front. The bound is the size of the array and not of the table, because
  // the paged entries take up positions too and a gap may lie beyond the table's own length.
  for (size_t at = 0; at < cat.size(); ++at) {
    // An empty Name is the mark of a gap, so whatever builds the paged rows has to set their names
    // before this runs. A paged row without a name would be overwritten here and would push each
    // later table row one gap further along. Skipping leaves next untouched, and the name already
    // present is not compared with the catalogue's name for that position.
    if (!cat[at].Name.empty()) continue;  // a paged row, already built
    // Replaces the whole entry, so nothing set earlier in an unnamed entry survives. The bounds
    // check of at() is what reveals a table that is too short, but only at the last gaps. If the
    // createpage row were missing, the savepage row would land in createpage's gap and be sent
    // under that name, and the rows after it would shift in the same way, until the final gap
    // finds no row left and the call throws.
    cat[at] = std::move(rows.at(next++));
    // Has to come after the move above, which overwrites Name with the table row's empty one; set
    // earlier, the name would be lost. The explicit std::string makes a copy that the entry owns,
    // so it does not depend on the local list of views. Here too at() throws std::out_of_range if
    // the catalogue has fewer names than the array has positions to fill.
    cat[at].Name = std::string(names.at(at));
  }
}

}  // namespace tevako::kernel::tool::internal
