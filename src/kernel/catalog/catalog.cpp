#include "kernel/catalog/catalog.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tevako::kernel::catalog {

namespace {

constexpr Tool local(std::string_view name, bool readOnly, bool writesSite, std::string_view capability, bool fetch,
                     uint32_t roles, std::string_view bodyArg) {
  return Tool{name, Family::kLocal, readOnly, writesSite, capability, fetch, roles, bodyArg, {}};
}

constexpr Tool api(std::string_view name, bool readOnly, bool writesSite, std::string_view module, uint32_t roles = 0,
                   std::string_view bodyArg = {}) {
  return Tool{name, Family::kAPI, readOnly, writesSite, module, false, roles, bodyArg, {}};
}

constexpr Tool alias(std::string_view name, Family family, std::string_view of, std::string_view group) {
  return Tool{name, family, false, false, group, false, 0, {}, of};
}

constexpr Tool agentTool(std::string_view name, Family family, bool readOnly, bool writesSite = false,
                         std::string_view group = {}) {
  return Tool{name, family, readOnly, writesSite, group, false, 0, {}, {}};
}

constexpr auto kTools = std::to_array<Tool>({
  // The local workspace tools, in the order they are offered to the model.
    local("readfile", true, false, "page-read", false, kPathRead | kResolvePath, ""),
    local("pagetree", true, false, "page-read", false, kLocatorRead | kPathRead | kBreakerRead | kResolvePath, ""),
    local("readnode", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("replacenode", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath, "html"),
    local("deletenode", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath, ""),
    local("findtext", true, false, "page-read", false, kResolvePath, ""),
    local("findnode", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("readdom", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("readhtml", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("findline", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("grep", true, false, "page-read", false, kPathRead | kResolvePath, ""),
    local("readlines", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, ""),
    local("sitemap", true, false, "page-read", false, kBreakerRead, ""),
    local("readportrait", true, false, "portrait", false, 0, ""),
    local("writeportrait", false, false, "portrait", false, 0, ""),
    local("writedraft", false, true, "page-edit", false, kLocatorChange | kStepWrite, "content"),
    local("writefile", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath, "content"),
    local("deletefile", false, true, "file-manage", false, kStepWrite | kResolvePath, ""),
    local("mkdir", false, true, "file-manage", false, kStepWrite, ""),
    local("renamefile", false, true, "file-manage", false, kStepWrite | kResolvePath, ""),
    local("replacetext", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath, ""),
    local("replaceall", false, true, "page-edit", false, kLocatorChange | kStepWrite, ""),
    local("exportfile", false, true, "page-edit", false, kStepWrite | kDestPath, ""),
    local("datapipe", false, true, "page-edit", false, 0, ""),
    local("runps", false, true, "shell", false, kStepWrite, ""),
    local("browsecheck", true, false, "browse", true, kBreakerRead, ""),
    local("fetchpage", true, false, "browse", true, kBreakerRead, ""),
    local("readartifact", true, false, "", false, 0, ""),
    local("listtools", false, false, "", false, 0, ""),
    local("undoturn", false, true, "page-edit", false, kLocatorChange, ""),
    local("restorefile", false, true, "page-edit", false, kLocatorChange, ""),
  // The back-office functions, in the order they are offered and searched.
    api("listpages", true, false, "page"),
    api("getpage", true, false, "page"),
    api("createpage", false, false, "page", kPublish),
    api("savepage", false, false, "page", kPublish, "content"),
    api("deletepage", false, false, "page"),
    api("clearpages", false, false, "page"),
    api("getsite", true, false, "site"),
    api("listnav", true, false, "nav"),
    api("savenav", false, false, "nav"),
    api("setsite", false, false, "site"),
    api("uploadimage", false, false, "material"),
    api("uploadfile", false, false, "knowledge"),
    // The name planners have long written for uploading a document.
    alias("uploaddoc", Family::kAPI, "uploadfile", "knowledge"),
    api("listdocs", true, false, "knowledge"),
    // Reads with GET, but saves the document into the site folder.
    api("downloaddoc", false, true, "knowledge"),
    api("deletedoc", false, false, "knowledge"),
    api("retrydocs", false, false, "knowledge"),
    api("reconciledocs", false, false, "knowledge"),
    api("analytics", true, false, "analytics"),
    api("analyticstrends", true, false, "analytics"),
    api("analyticstops", true, false, "analytics"),
    api("analyticsactions", true, false, "analytics"),
    api("analyticsorders", true, false, "analytics"),
    api("analyticsgeo", true, false, "analytics"),
    api("attributions", true, false, "adtracking"),
    api("conversions", true, false, "adtracking"),
    api("listquotations", true, false, "quotation"),
    api("getquotation", true, false, "quotation"),
    api("createquotation", false, false, "quotation"),
    api("batchquotations", false, false, "quotation"),
    api("updatequotation", false, false, "quotation"),
    api("deletequotation", false, false, "quotation"),
    api("batchdeletequotations", false, false, "quotation"),
    api("batchpricequotations", false, false, "quotation"),
    api("listquoteitems", true, false, "quoteitem"),
    api("getquoteitem", true, false, "quoteitem"),
    api("createquoteitem", false, false, "quoteitem"),
    api("batchquoteitems", false, false, "quoteitem"),
    api("updatequoteitem", false, false, "quoteitem"),
    api("deletequoteitem", false, false, "quoteitem"),
    api("batchdeletequoteitems", false, false, "quoteitem"),
    api("batchpricequoteitems", false, false, "quoteitem"),
    api("extractquoteitems", false, false, "quoteitem"),
    api("listorders", true, false, "order"),
    api("getorder", true, false, "order"),
    api("listrefunds", true, false, "order"),
    api("refundorder", false, false, "order"),
    api("setexpress", false, false, "order"),
    api("setdelivery", false, false, "order"),
    api("setremark", false, false, "order"),
    api("retryfulfill", false, false, "fulfillment"),
    api("listadapters", true, false, "fulfillment"),
    api("getadapter", true, false, "fulfillment"),
    api("createadapter", false, false, "fulfillment"),
    api("updateadapter", false, false, "fulfillment"),
    api("deleteadapter", false, false, "fulfillment"),
    api("testadapter", false, false, "fulfillment"),
    api("discoverfulfill", false, false, "fulfillment"),
    api("listusers", true, false, "user"),
    api("listnonadmins", true, false, "user"),
    api("getuser", true, false, "user"),
    api("createuser", false, false, "user"),
    api("updateuser", false, false, "user"),
    api("setuserroles", false, false, "user"),
    api("setuserstatus", false, false, "user"),
    api("resetpassword", false, false, "user"),
    api("deleteuser", false, false, "user"),
    api("listadmins", true, false, "admin"),
    api("listroles", true, false, "role"),
    api("getrole", true, false, "role"),
    api("createrole", false, false, "role"),
    api("updaterole", false, false, "role"),
    api("deleterole", false, false, "role"),
    api("roleusers", true, false, "user"),
    api("listperms", true, false, "perm"),
    api("listpermmodules", true, false, "perm"),
    api("getperm", true, false, "perm"),
    // The plan agent's work-list tools.
    agentTool("setworklist", Family::kWork, false),
    agentTool("donework", Family::kWork, false),
    agentTool("failwork", Family::kWork, false),
    agentTool("clearwork", Family::kWork, false),
    // Long-term memory.
    agentTool("remember", Family::kMemory, false),
    agentTool("forget", Family::kMemory, false),
    agentTool("correct", Family::kMemory, false),
    // A question to the user, which ends the agent's run until the answer.
    agentTool("askuser", Family::kAsk, true),
    // The schedule agent's time jobs.
    agentTool("createtimejob", Family::kTimeJob, false),
    agentTool("listtimejobs", Family::kTimeJob, true),
    agentTool("stoptimejob", Family::kTimeJob, false),
    agentTool("deletetimejob", Family::kTimeJob, false),
    // The reception's window tools: they change the window, not the site.
    agentTool("setlang", Family::kWindow, false),
    agentTool("settheme", Family::kWindow, false),
    agentTool("switchsite", Family::kWindow, false),
    // The paint agent: images are written into the site folder.
    agentTool("listpaintmodels", Family::kPaint, true, false, "paint"),
    agentTool("generateimage", Family::kPaint, false, true, "paint"),
    agentTool("paintfile", Family::kPaint, false, true, "paint"),
    agentTool("paintpending", Family::kPaint, false, true, "paint"),
    // Image recognition.
    agentTool("recognizeimage", Family::kVision, true),
});

// The capability check's word lists, kept in the order it has always read
// them (the order shows in its notes and tests, not in its answers).
constexpr auto kItemAPINames = std::to_array<std::string_view>({
    "listquoteitems", "getquoteitem",    "createquoteitem",  "batchquoteitems",      "updatequoteitem",
    "deletequoteitem", "batchdeletequoteitems", "batchpricequoteitems", "listquotations", "getquotation",
    "createquotation", "batchquotations", "updatequotation",  "deletequotation",      "batchdeletequotations",
    "batchpricequotations", "listpages", "getpage",          "createpage",           "savepage",
    "deletepage",      "listnav",         "savenav",          "getsite",              "setsite",
    "listorders",      "getorder",        "listrefunds",      "refundorder",          "setexpress",
    "setdelivery",     "listadapters",    "getadapter",       "createadapter",        "updateadapter",
    "deleteadapter",   "analytics",       "analyticstrends",  "analyticstops",        "listusers",
    "listroles",       "listdocs",        "uploaddoc",        "downloaddoc",          "deletedoc",
    "extractquoteitems",
});

constexpr auto kItemLocalNames = std::to_array<std::string_view>({
    "writefile", "writedraft", "exportfile", "replacetext", "replacenode", "replaceall", "readfile",
    "readhtml",  "readnode",   "readdom",    "findtext",    "findnode",    "findline",   "grep",
    "restorefile", "deletenode", "deletefile", "renamefile", "pagetree",   "runps",
});

// Checked while compiling: a name is a row once, and every name the word
// lists and the named constants use is a row.
constexpr bool isRow(std::string_view name) {
  return std::any_of(kTools.begin(), kTools.end(), [&](const Tool& t) { return t.name == name; });
}
constexpr bool namesUnique() {
  for (size_t i = 0; i < kTools.size(); ++i) {
    for (size_t j = i + 1; j < kTools.size(); ++j) {
      if (kTools[i].name == kTools[j].name) return false;
    }
  }
  return true;
}
constexpr bool allRows(std::span<const std::string_view> names) {
  return std::all_of(names.begin(), names.end(), isRow);
}
static_assert(namesUnique(), "a tool name is listed twice");
static_assert(allRows(kItemAPINames) && allRows(kItemLocalNames), "a work-item name is not a row");
static_assert(isRow(kReadFile) && isRow(kFindText) && isRow(kWriteFile) && isRow(kReadNode) && isRow(kPageTree) && isRow(kReplaceNode) &&
                  isRow(kDeleteNode) && isRow(kReplaceAll) && isRow(kUndoTurn) && isRow(kListTools) &&
                  isRow(kSavePage) && isRow(kListQuotations) && isRow(kSetWorkList) && isRow(kDoneWork),
              "a named tool is not a row");

}  // namespace

std::span<const Tool> Tools() { return kTools; }

const Tool* Find(std::string_view name) {
  // The guard asks for every call it compacts or fits, so a lookup is a hash
  // away rather than a scan of the table. Built once, read-only afterwards.
  static const auto* const index = [] {
    auto* m = new std::unordered_map<std::string_view, const Tool*>();
    for (const Tool& t : kTools) m->emplace(t.name, &t);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

std::vector<std::string_view> NamesOf(Family family) {
  std::vector<std::string_view> out;
  for (const Tool& t : kTools) {
    if (t.family == family && t.aliasOf.empty()) out.push_back(t.name);
  }
  return out;
}

std::vector<std::string_view> NamesWith(Role role) {
  std::vector<std::string_view> out;
  for (const Tool& t : kTools) {
    if (t.has(role)) out.push_back(t.name);
  }
  return out;
}

std::string_view BodyArg(std::string_view name) {
  const Tool* t = Find(name);
  return t ? t->bodyArg : std::string_view();
}

bool Has(std::string_view name, Role role) {
  const Tool* t = Find(name);
  return t && t->has(role);
}

std::span<const std::string_view> ItemAPINames() { return kItemAPINames; }
std::span<const std::string_view> ItemLocalNames() { return kItemLocalNames; }

}  // namespace tevako::kernel::catalog
