/*
 * Builds the list of local tool descriptions by pairing, position by position, the names from the
 * tool catalogue with a table of descriptions and parameters written out here. The table rows
 * carry no tool name, so their order is what ties a text to its tool. buildSpecs makes the owning
 * copies once, on the first localSpecs call, and aborts the process when the two counts differ.
 * findLocalSpec scans the same list, so both functions hand out views into one static vector.
 */
#include "kernel/tool/local_specs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/catalog/catalog.h"

namespace tevako::kernel::tool {

namespace {

// One parameter of a row. It has no position number: its place in the params list is its place in
// the argument list, so a parameter inserted in the middle shifts those after it. The views point
// at string literals, which live as long as the program.
struct paramRow {
  std::string_view name;
  // Independent of position: in row 19 the optional parent stands before the required name, and in
  // row 24 the required dest follows six optional parameters.
  bool optional;
  std::string_view desc;
};

struct specRow {
  std::string_view desc;
  // Empty for a tool without arguments, as in rows 13 and 14, whose ToolSpec then gets no Params.
  std::vector<paramRow> params;
};

// The descriptions and parameters, one row per local tool in the order of
// the tool catalogue's local rows (the numbers count them).
const std::vector<specRow>& specRows() {
  // Parameter order must match the code that reads the arguments by index. Row 19 lists parent,
  // then name, as makeDir reads args[0] and args[1]; row 26 lists path, url, mode, target,
  // actions, credentials, the indexes 0 to 5 of browseCheck. Limits named in the texts, such as
  // 200 lines, are plain words to this file and are not enforced here.
  static const std::vector<specRow> rows = {
    // 1
    {"读本地文本或图片。超过约 8 千字只回文件卡（路径、条数、字段、样例），不回全文。HTML 大页改用 readhtml。云端每次最多读 5 个不同文件，本地不限制读取次数。没改过的文件不要重复读。",
     {{"path", false, "相对站点根的路径"}}},
    // 2
    {"一页源码语义树与目录。n 编号用 readnode/replacenode，L 行号用 replacetext。不返回整页。",
     {{"path", false, "html 相对站点根的路径"}}},
    // 3
    {"按 pagetree 的编号取出一块原文，含该节点完整 style/script/Base64。只取要改的节点。写回用 replacenode",
     {{"path", false, "html 路径"}, {"id", false, "节点编号，如 n3"}}},
    // 4
    {"按编号替换大页里的一块。path、id 必须单独成键，写在 html 前面。禁止换 html/head/body。改色、改一句文案用 replacetext，不要把整份 3 万字 style 塞进一次 html。<header> 是页眉不是 head。失败时按返回说明改。替换后编号可能变，继续改先再 pagetree",
     {{"path", false, "html 路径，必须单独传"}, {"id", false, "节点编号，必须单独传，不要选 html/head/body"}, {"html", false, "只这一块的标签。style/script 必须带结束标签。不要整页"}}},
    // 5
    {"按 pagetree 编号删除大页里的一块。path、id 必须单独成键。禁止删 html/head/body。不要用 replacenode 交空 html。删完编号可能变，继续改先再 pagetree 或 findnode",
     {{"path", false, "html 路径，必须单独传"}, {"id", false, "节点编号，必须单独传，不要选 html/head/body"}}},
    // 6
    {"在指定文件里查找一句原文，返回命中处前后一小段。必须带 path，禁止留空扫全站。全站同一句用 replaceall。多文件由修改计划拆清单，不要自己逐页查找",
     {{"old", false, "要找的原文"}, {"path", false, "只查这个文件，相对站点根"}}},
    // 7
    {"在指定网页 DOM 里查找节点，返回编号列表。必须带 path，禁止留空扫全站。q 填单个标签名（div、a、img、p、em）时列出该页全部该标签，有多少回多少；也可以是可见文字、#id、.class、[attr]、section.hero img。找到后 readnode / replacenode / deletenode",
     {{"q", false, "标签名、文字或简写选择器"}, {"path", false, "只查这个 html"}}},
    // 8
    {"读完整 DOM。列出全部元素（含普用 div、p、a），每行带源文件起始行号。style/script 只给行号和字数。不筛节点，也不代替整页原文",
     {{"path", false, "html 相对站点根的路径"}}},
    // 9
    {"读窗口（网页）：与 readlines 同一套，一次最多 200 行；超长行用 col 续读。",
     {{"path", false, "html 相对站点根的路径"}, {"start", true, "从第几行开始，1 起。不填从第 1 行"}, {"count", true, "本片行数，默认 120，最多 200"}, {"col", true, "超长行从第几列起，1 起"}}},
    // 10
    {"在一个文本文件里查找原文。只回行号、列号和命中前后一小段，超长行不整行回模型。必须带 path。看上下文用 readlines（start=行号，超长行再加 col）。多文件或目录用 grep",
     {{"q", false, "要找的原文或标签"}, {"path", false, "只查这个文件"}}},
    // 11
    {"在站点内按原文搜索文件或目录。只回路径、行号、列号和短片段，不把大文件送进对话。path 填文件或目录。一次最多几十处。变换列表用 datapipe/exportfile，不要靠 grep 拼全文",
     {{"q", false, "要找的原文，按字面匹配"}, {"path", false, "相对站点根的文件或目录"}, {"max", true, "最多回几处，默认 40，最大 80"}}},
    // 12
    {"读窗口：任意文本/JSON/MD/工件按行取一段。start 必填，end 不填则只读起始行。一次最多 200 行；一行过长用 col 续（每段约 800 字）。",
     {{"path", false, "相对站点根的文件路径"}, {"start", false, "起始行号，从 1 起"}, {"end", true, "结束行号，含本行。不填则只读起始行"}, {"col", true, "超长行从第几列起，1 起"}}},
    // 13
    {"读取站点地图。列出全站风格（配色/字体/CSS变量）、共用正文区块、各页骨架与链接图片摘要，以及文档目录清单，不含正文。没有点名文件、要看全站有哪些页或整体结构时才用。已经点了文件路径就不要调用。不要连读页面正文",
     {}},
    // 14
    {"读取站点全局画像五段。没有旧画像时返回空格式。没有点名文件、要了解品牌和风格时才用。已经点了文件路径就不要调用。提示词末尾已经附了画像时不必再读",
     {}},
    // 15
    {"覆盖写入站点全局画像。用户还没同意时不要调用。用户已经授权、任务写明要写入，或画像冲突、过时时，去掉冲突和过时内容后提交五段全文，程序整份覆盖。不要写入站点根 URL 和站点主题。五段放不下的长期约定用 remember。写入后当前会话立即改用这份",
     {{"content", false, "整理后的五段全文"}}},
    // 16
    {"新建网页草稿。配图用 <img src=\"\" data-image-prompt=\"画面描述\">。下单 uuid 须是报价单 uuid。",
     {{"title", false, "标题"}, {"content", false, "正文 HTML"}}},
    // 17
    {"新建或整页覆盖。新建文件不限 3 万字，可以一次写完。已有 HTML 超过约 3 万字不要整份覆盖，改一处用 replacetext/replacenode。JSON/MD 超过约 8 千字用 exportfile。覆盖已有非草稿须 overwrite=true。",
     {{"path", false, "相对站点根的路径，写在 content 前面"}, {"content", false, "正文 HTML 或文本"}, {"overwrite", true, "已有非草稿文件时填 true 才覆盖"}}},
    // 18
    {"删除本地文件或目录。用户这句没有「确认删除」时不要调用。只禁止某一项时不要连带删除别的文件。不能删除网页、物料、文档、待办任务这几个根，也不能删除草稿目录本身",
     {{"path", false, "相对站点根的路径"}}},
    // 19
    {"新建目录。父目录相对站点根，留空表示建在站点根下。填 . 也按站点根处理",
     {{"parent", true, "父目录，站点根留空"}, {"name", false, "目录名"}}},
    // 20
    {"给本地文件改名",
     {{"path", false, "相对站点根的路径"}, {"name", false, "新名称"}}},
    // 21
    {"替换一个文件里点名的原文。old 必须在文件里只出现一次，没找到或出现多处都会报错不改（返回命中行号），这时加长 old 带上前后文字。old/next 只写要换的那段。成功后返回改动处的行号和新内容，不必再读核对。下单 uuid 须是报价单 uuid。",
     {{"path", false, "相对站点根的路径"}, {"old", false, "原文，须与文件中逐字一致，且只出现一次"}, {"next", false, "新文，空串表示删掉原文"}, {"all", true, "true 时把文件里全部命中处都替换。默认只许命中一处"}}},
    // 22
    {"网页和草稿里每个 html 中的同一段原文全部替换（属性、脚本里的也会换）。任何一页替换后结构损坏就整批不改。返回每页替换了几处。不要逐页读取。下单 uuid 须是报价单 uuid。",
     {{"old", false, "原文，须与页面中一致"}, {"next", false, "新文"}}},
    // 23
    {"从已有文件变换写出，不把全文送进模型。as 可空：table 把 JSON 列表写成 Markdown 表，json 缩进 JSON，copy 原样复制；空则按 dest 后缀推断。as=embed 把 src 正文整段嵌进已有草稿：dest 必须是草稿/ 下已存在的 html 或 md，marker 是其中只出现一次的原文。不能写网页/ 和正式页。成功只回路径和标记行号。",
     {{"src", false, "已有文件相对路径，含工件"}, {"dest", false, "写出路径。as=embed 时必须是已有的草稿/ 下 html 或 md"}, {"as", true, "table / json / copy / embed，可空"}, {"marker", true, "as=embed 时必填。dest 里只出现一次的原文，整段换成 src 正文"}}},
    // 24
    {"批量变换用这个，不要逐条 readfile / writefile，也不要把外部列表全文读进对话。进程内读本地 JSON、CSV、Markdown 表或 HTML 表，或用 list 拉 MCP 列表并按 key 补详情。more 可把多个本地文件按列并集合并到 src 后面，distinct 按一列去重。再选列、过滤、排序、分组后写出。数据留在进程内。只能写草稿/ 或 工件/，不能写正式网页。只回结果卡（条数、合并前条数、去重掉的条数、字段、空列、补详情情况、路径），不回全文。",
     {{"src", true, "本地 JSON、CSV、Markdown 表或 HTML 表的相对路径。与 list 二选一"}, {"select", true, "要保留的列，逗号分隔。空表示全部"}, {"where", true, "简单过滤：字段=值 或 字段!=值。空表示不过滤"}, {"group", true, "按该列分组，空表示不分组"}, {"sort", true, "排序列。可加 desc 降序，如 价格 desc。空表示不排序"}, {"as", true, "table / json / csv / html。空则按 dest 后缀推断"}, {"dest", false, "只允许草稿/ 或 工件/ 下的相对路径"}, {"list", true, "MCP 列表工具名，如 mcp_SKU_list_cloud_skus。填了就先拉列表，不必填 src。不要和 more 同时填"}, {"list_args", true, "传给 list 的 JSON 对象字符串。可空"}, {"fill", true, "详情 MCP 工具名。列表缺字段时按 key 逐条补。可空"}, {"key", true, "补详情用的字段名，如 sku_code。调用 fill 时把该值作为同名参数传入。可空"}, {"fill_fields", true, "逗号分隔。这些列有空才补；空则每条都补一次"}, {"more", true, "额外本地文件，逗号分隔的相对路径。只在已有 src 时追加到后面，列取并集。不要和 list 同时填"}, {"distinct", true, "去重列名。同一列值只留第一行。空表示不去重。没有这列会失败"}}},
    // 25
    {"在站点目录跑一段 PowerShell。常规 JSON 转 Markdown 用 exportfile。下载、COM、注册表、启进程、删文件、绝对盘符等高危命令由程序直接拒绝。",
     {{"script", false, "脚本全文。工作目录已是站点根，文件用相对路径。不要 iex、不要下载、不要盘符路径。删文件用 deletefile"}}},
    // 26
    {"无头浏览器排版核验：path 看本站页，url 看站外。mode=view|text|action。返回截图路径、语义树与异常指标。",
     {{"path", true, "本站页面相对路径"}, {"url", true, "站外完整地址"}, {"mode", true, "view|text|action"}, {"target", true, "组件选择器"}, {"actions", true, "交互序列"}, {"credentials", true, "临时登录 user:pass"}}},
    // 27
    {"读取网页：mode=text 取渲染后可见正文，html 取渲染后源码，screenshot 截图。动态站（价格表等）必须用本工具，不要改猜接口路径。",
     {{"url", false, "完整 http(s) 地址；本站页面也可填预览路径"}, {"mode", true, "text（默认）| html | screenshot"}}},
    // 28
    {"读取本项或前置项落盘的工件文件（路径以 工件/ 开头）。",
     {{"path", false, "相对站点根的工件路径，如 工件/chat/<work_id>/t1/listquoteitems-uuids-xxx.txt；旧路径 工件/t1/... 会改读当前会话对应文件"}}},
    // 29
    {"缺工具时申请加载能力组，下一步即可直接调用。group 填能力名或中文说法（如 page-edit、改页面、收费项）；返回 need_capability 时原样交回。",
     {{"group", true, "能力名或中文说法，如 page-edit、改页面、quoteitem、收费项"}, {"keyword", true, "没有合适能力名时按接口名关键词搜，如 deletequoteitem"}}},
    // 30
    {"撤销改动：默认撤上一轮；item 填项号只撤当前待办里那一项，填 all 撤整张单。本地文件和已经写到后台、且线上仍是当时版本的对象一起回到改前。由程序按存档调用原来的写接口。",
     {{"item", true, "留空=上一轮；项号如 t3=只撤这一项；all=撤当前整张待办"}}},
    // 31
    {"恢复误改或损坏的文件：版本库→快照→历史对话。不填 version 用最近一版。",
     {{"path", false, "要恢复的文件路径"}, {"version", true, "版本号，留空=最近一版"}}},
  };
  return rows;
}

// Joins the two tables by index, names[i] with rows[i]. The size check compares counts alone: two
// swapped rows still count the same and pass, so a change of order in the catalogue has to be
// repeated in specRows by hand.
std::vector<llm::ToolSpec> buildSpecs() {
  std::vector<std::string_view> names = catalog::NamesOf(catalog::Family::kLocal);
  const std::vector<specRow>& rows = specRows();
  // The two tables are kept side by side; a catalogue that gained or lost a
  // local row without its description here is a build mistake that must not
  // reach a model.
  if (names.size() != rows.size()) {
    // Reached at the first use of the list, not at program start. abort ends the process without
    // unwinding, so the reason is written to stderr first.
    std::fputs("local tool catalogue: descriptions do not match the catalogue's local rows\n", stderr);
    std::abort();
  }
  std::vector<llm::ToolSpec> specs;
  specs.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    llm::ToolSpec s;
    // The name and texts are copied into strings, so a finished spec owns its text and does not
    // depend on the catalogue's views.
    s.Name = std::string(names[i]);
    s.Desc = std::string(rows[i].desc);
    for (const paramRow& p : rows[i].params) {
      // The fields are filled by position, and the order differs from paramRow: the description
      // comes before the optional flag. The last one is the empty Type, which stands for text.
      s.Params.push_back(llm::ToolParam{std::string(p.name), std::string(p.desc), p.optional, ""});
    }
    specs.push_back(std::move(s));
  }
  return specs;
}

}  // namespace

std::span<const llm::ToolSpec> localSpecs() {
  // The language runs this initialiser once even when several threads arrive together. The vector
  // is const from then on, so the returned span stays valid without a lock or a copy.
  static const std::vector<llm::ToolSpec> specs = buildSpecs();
  return specs;
}

// A plain scan in catalogue order, where the first match wins. The pointer leads into the static
// list, so callers do not own it; descOf in route.cpp relies on this when it returns the address
// of the Desc inside.
const llm::ToolSpec* findLocalSpec(std::string_view name) {
  for (const llm::ToolSpec& s : localSpecs()) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

}  // namespace tevako::kernel::tool
