/*
 * Holds one compile-time table of tool names and properties and derives the lookups, name lists
 * and named constants from it, so renaming a row also renames its constant. The row builders fill
 * kRows, kTools keeps the public part of each row, itemWords sorts the marked names by place, and
 * nameOf ties a constant to its row. A repeated name, a bad place or a constant without a row
 * stops the build. At run time the table never changes: Find builds a hash index on first use,
 * BodyArg and Has go through it, and the list functions filter kTools in table order.
 */
#include "kernel/catalog/catalog.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tevako::kernel::catalog {

namespace {

// The constants of catalog.h, by which a row says that it names one.
enum class Named : uint8_t {
  // The default of Row::constant, carried by each row that has no constant, such as "retrydocs".
  // It must not be passed to nameOf, which would meet several rows with it and throw.
  kNone,
  // From here to the end the enumerators stand in the same order as the constants at the bottom of
  // the file. Nothing uses their values as indexes, so the order is free, but a new constant needs
  // an enumerator here, a names() call on its row and a definition below.
  kReadFile,
  kReadLines,
  kReadHTML,
  kGrep,
  kSiteMap,
  kMkdir,
  kReadArtifact,
  kFindText,
  kWriteFile,
  kReadNode,
  kPageTree,
  kReadDOM,
  kFindNode,
  kFindLine,
  kReplaceNode,
  kDeleteNode,
  kReplaceAll,
  kUndoTurn,
  kListTools,
  // The only row of Family::kAsk, and one marked read-only: asking changes nothing on the site.
  kAskUser,
  kCreateTimeJob,
  kListTimeJobs,
  kStopTimeJob,
  kDeleteTimeJob,
  kSetLang,
  kSetTheme,
  kSwitchSite,
  kSavePage,
  kListQuotations,
  kSetWorkList,
  kDoneWork,
  kFailWork,
  kClearWork,
  kWriteDraft,
  kReplaceText,
  kDataPipe,
  kExportFile,
  kUploadImage,
  kUploadFile,
  kRunPS,
  kListPages,
  kGetPage,
  kCreatePage,
  kDeletePage,
  kClearPages,
  kGetSite,
  kListNav,
  kSaveNav,
  kSetSite,
  kListDocs,
  // The one api() row with writesSite set, so code that looks for site writers cannot limit itself
  // to the local and paint families.
  kDownloadDoc,
  kDeleteDoc,
  kGetQuotation,
  kCreateQuotation,
  kBatchQuotations,
  kUpdateQuotation,
  kDeleteQuotation,
  kBatchDeleteQuotations,
  kBatchPriceQuotations,
  kListQuoteItems,
  kGetQuoteItem,
  kCreateQuoteItem,
  kBatchQuoteItems,
  kUpdateQuoteItem,
  kDeleteQuoteItem,
  kBatchDeleteQuoteItems,
  kBatchPriceQuoteItems,
  kGetOrder,
  kListRefunds,
  kRefundOrder,
  kSetExpress,
  kSetDelivery,
  kSetRemark,
  kGetAdapter,
  kCreateAdapter,
  kUpdateAdapter,
  kDeleteAdapter,
  kGetUser,
  kCreateUser,
  kUpdateUser,
  kSetUserRoles,
  kSetUserStatus,
  kResetPassword,
  kDeleteUser,
  kGetRole,
  kCreateRole,
  kUpdateRole,
  kDeleteRole,
  // This tool and the next have the only rows with `fetch` set; the other builders have no
  // parameter for it and pass false.
  kBrowseCheck,
  kFetchPage,
  kListPaintModels,
  kGenerateImage,
  kPaintFile,
  kPaintPending,
  kRecognizeImage,
  kRenameFile,
  kDeleteFile,
  kRestoreFile,
  kReadPortrait,
  kWritePortrait,
  kRemember,
  kForget,
  kCorrect,
};

// One row as the table writes it: the tool, and two columns that only the
// table itself reads.
struct Row {
  // The only part of a row that gets into kTools. The two members below have defaults, so a
  // builder can initialize this one alone and leave the row with no place and no constant.
  Tool tool;
  // Its place (from 1) in the work-item word list of its family; 0 when
  // the capability check does not look for it in item texts.
  uint8_t itemPlace = 0;
  // The constant of catalog.h that takes its name from this row.
  Named constant = Named::kNone;

  // Works on a copy and returns it, so the calls can be chained inside the constexpr table:
  // local("grep", …).itemWord(14).names(Named::kGrep) passes through three Row values and the last
  // one is stored. Places count from 1 because 0 means "not a word".
  constexpr Row itemWord(uint8_t place) const {
    Row r = *this;
    r.itemPlace = place;
    return r;
  }
  // Only tags the row; the link is made when nameOf searches for the tag. Calling it twice on one
  // row keeps the later constant, and the earlier one is then left without a row and fails to
  // compile.
  constexpr Row names(Named c) const {
    Row r = *this;
    r.constant = c;
    return r;
  }
};

// Has no default arguments, so a local row must state its roles and body argument even when there
// are none. That keeps a new file tool from silently missing a role that the others carry.
constexpr Row local(std::string_view name, bool readOnly, bool writesSite, std::string_view capability, bool fetch,
                    uint32_t roles, std::string_view bodyArg) {
  // Tool is filled by position, and several neighbouring fields share a type (two bools, then
  // string views). A change in the order of Tool's fields could therefore still compile with
  // values swapped, so the four builders must be changed along with it.
  return {Tool{name, Family::kLocal, readOnly, writesSite, capability, fetch, roles, bodyArg, {}}};
}

// The module goes into the same Tool field as the capability of a local tool. Roles and body
// argument default to none, since few back-office functions need them: "createpage" and "savepage"
// have roles, and only "savepage" names a body argument.
constexpr Row api(std::string_view name, bool readOnly, bool writesSite, std::string_view module, uint32_t roles = 0,
                  std::string_view bodyArg = {}) {
  return {Tool{name, Family::kAPI, readOnly, writesSite, module, false, roles, bodyArg, {}}};
}

// Makes a second name for the tool `of`. The result is a full row of its own: Find returns it as
// it stands and does not follow it to the target, so a caller that wants the target must read
// aliasOf.
constexpr Row alias(std::string_view name, Family family, std::string_view of, std::string_view group) {
  // Flags and roles are not copied from the target; they are fixed at false and 0. An alias of a
  // read-only or site-writing tool would therefore not show that property.
  return {Tool{name, family, false, false, group, false, 0, {}, of}};
}

// Serves the families that are neither local tools nor back-office functions. No roles, body
// argument or fetch flag can be given here, so these tools are told apart by family, the two flags
// and the group alone.
constexpr Row agentTool(std::string_view name, Family family, bool readOnly, bool writesSite = false,
                        std::string_view group = {}) {
  return {Tool{name, family, readOnly, writesSite, group, false, 0, {}, {}}};
}

// The table. `itemWord(n)` puts a name at place n of the work-item words of
// its family (back-office functions or local tools): the names that,
// written in a work item's text, tell which executor the item needs, in the
// order the capability check has always listed them (the order shows in its
// notes and tests, not in its answers). `names(Named::k…)` gives a
// constant of catalog.h its name.
constexpr auto kRows = std::to_array<Row>({
  // The local workspace tools, in the order they are offered to the model.
    local("readfile", true, false, "page-read", false, kPathRead | kResolvePath, "")
        .itemWord(7).names(Named::kReadFile),
    local("pagetree", true, false, "page-read", false, kLocatorRead | kPathRead | kBreakerRead | kResolvePath, "")
        .itemWord(19).names(Named::kPageTree),
    local("readnode", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .itemWord(9).names(Named::kReadNode),
    local("replacenode", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath | kShownChange, "html")
        .itemWord(5).names(Named::kReplaceNode),
    local("deletenode", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath | kShownChange, "")
        .itemWord(16).names(Named::kDeleteNode),
    local("findtext", true, false, "page-read", false, kResolvePath, "").itemWord(11).names(Named::kFindText),
    local("findnode", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .itemWord(12).names(Named::kFindNode),
    local("readdom", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .itemWord(10).names(Named::kReadDOM),
    local("readhtml", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .itemWord(8).names(Named::kReadHTML),
    local("findline", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .itemWord(13).names(Named::kFindLine),
    local("grep", true, false, "page-read", false, kPathRead | kResolvePath, "").itemWord(14).names(Named::kGrep),
    local("readlines", true, false, "page-read", false, kLocatorRead | kPathRead | kResolvePath, "")
        .names(Named::kReadLines),
    local("sitemap", true, false, "page-read", false, kBreakerRead, "").names(Named::kSiteMap),
    local("readportrait", true, false, "portrait", false, 0, "").names(Named::kReadPortrait),
    local("writeportrait", false, false, "portrait", false, 0, "").names(Named::kWritePortrait),
    local("writedraft", false, true, "page-edit", false, kLocatorChange | kStepWrite | kShownChange, "content")
        .itemWord(2).names(Named::kWriteDraft),
    local("writefile", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath | kShownChange, "content")
        .itemWord(1).names(Named::kWriteFile),
    local("deletefile", false, true, "file-manage", false, kStepWrite | kResolvePath | kShownChange, "").itemWord(17).names(Named::kDeleteFile),
    local("mkdir", false, true, "file-manage", false, kStepWrite | kShownChange, "").names(Named::kMkdir),
    local("renamefile", false, true, "file-manage", false, kStepWrite | kResolvePath | kShownChange, "").itemWord(18).names(Named::kRenameFile),
    local("replacetext", false, true, "page-edit", false, kLocatorChange | kStepWrite | kResolvePath | kShownChange, "")
        .itemWord(4).names(Named::kReplaceText),
    local("replaceall", false, true, "page-edit", false, kLocatorChange | kStepWrite | kShownChange, "")
        .itemWord(6).names(Named::kReplaceAll),
    local("exportfile", false, true, "page-edit", false, kStepWrite | kDestPath | kShownChange, "")
        .itemWord(3).names(Named::kExportFile),
    local("datapipe", false, true, "page-edit", false, 0, "").names(Named::kDataPipe),
    local("runps", false, true, "shell", false, kStepWrite | kShownChange, "").itemWord(20).names(Named::kRunPS),
    local("browsecheck", true, false, "browse", true, kBreakerRead, "").names(Named::kBrowseCheck),
    local("fetchpage", true, false, "browse", true, kBreakerRead, "").names(Named::kFetchPage),
    local("readartifact", true, false, "", false, 0, "").names(Named::kReadArtifact),
    local("listtools", false, false, "", false, 0, "").names(Named::kListTools),
    local("undoturn", false, true, "page-edit", false, kLocatorChange, "").names(Named::kUndoTurn),
    local("restorefile", false, true, "page-edit", false, kLocatorChange, "").itemWord(15).names(Named::kRestoreFile),
  // The back-office functions, in the order they are offered and searched.
    api("listpages", true, false, "page").itemWord(17).names(Named::kListPages),
    api("getpage", true, false, "page").itemWord(18).names(Named::kGetPage),
    api("createpage", false, false, "page", kPublish | kShownChange).itemWord(19).names(Named::kCreatePage),
    api("savepage", false, false, "page", kPublish | kShownChange, "content").itemWord(20).names(Named::kSavePage),
    api("deletepage", false, false, "page").itemWord(21).names(Named::kDeletePage),
    api("clearpages", false, false, "page").names(Named::kClearPages),
    api("getsite", true, false, "site").itemWord(24).names(Named::kGetSite),
    api("listnav", true, false, "nav").itemWord(22).names(Named::kListNav),
    api("savenav", false, false, "nav").itemWord(23).names(Named::kSaveNav),
    api("setsite", false, false, "site").itemWord(25).names(Named::kSetSite),
    api("uploadimage", false, false, "material").names(Named::kUploadImage),
    api("uploadfile", false, false, "knowledge").names(Named::kUploadFile),
    // The name planners have long written for uploading a document.
    alias("uploaddoc", Family::kAPI, "uploadfile", "knowledge").itemWord(43),
    api("listdocs", true, false, "knowledge").itemWord(42).names(Named::kListDocs),
    // Reads with GET, but saves the document into the site folder.
    api("downloaddoc", false, true, "knowledge").itemWord(44).names(Named::kDownloadDoc),
    api("deletedoc", false, false, "knowledge").itemWord(45).names(Named::kDeleteDoc),
    api("retrydocs", false, false, "knowledge"),
    api("reconciledocs", false, false, "knowledge"),
    api("analytics", true, false, "analytics").itemWord(37),
    api("analyticstrends", true, false, "analytics").itemWord(38),
    api("analyticstops", true, false, "analytics").itemWord(39),
    api("analyticsactions", true, false, "analytics"),
    api("analyticsorders", true, false, "analytics"),
    api("analyticsgeo", true, false, "analytics"),
    api("attributions", true, false, "adtracking"),
    api("conversions", true, false, "adtracking"),
    api("listquotations", true, false, "quotation").itemWord(9).names(Named::kListQuotations),
    api("getquotation", true, false, "quotation").itemWord(10).names(Named::kGetQuotation),
    api("createquotation", false, false, "quotation").itemWord(11).names(Named::kCreateQuotation),
    api("batchquotations", false, false, "quotation").itemWord(12).names(Named::kBatchQuotations),
    api("updatequotation", false, false, "quotation").itemWord(13).names(Named::kUpdateQuotation),
    api("deletequotation", false, false, "quotation").itemWord(14).names(Named::kDeleteQuotation),
    api("batchdeletequotations", false, false, "quotation").itemWord(15).names(Named::kBatchDeleteQuotations),
    api("batchpricequotations", false, false, "quotation").itemWord(16).names(Named::kBatchPriceQuotations),
    api("listquoteitems", true, false, "quoteitem").itemWord(1).names(Named::kListQuoteItems),
    api("getquoteitem", true, false, "quoteitem").itemWord(2).names(Named::kGetQuoteItem),
    api("createquoteitem", false, false, "quoteitem").itemWord(3).names(Named::kCreateQuoteItem),
    api("batchquoteitems", false, false, "quoteitem").itemWord(4).names(Named::kBatchQuoteItems),
    api("updatequoteitem", false, false, "quoteitem").itemWord(5).names(Named::kUpdateQuoteItem),
    api("deletequoteitem", false, false, "quoteitem").itemWord(6).names(Named::kDeleteQuoteItem),
    api("batchdeletequoteitems", false, false, "quoteitem").itemWord(7).names(Named::kBatchDeleteQuoteItems),
    api("batchpricequoteitems", false, false, "quoteitem").itemWord(8).names(Named::kBatchPriceQuoteItems),
    api("extractquoteitems", false, false, "quoteitem").itemWord(46),
    api("listorders", true, false, "order").itemWord(26),
    api("getorder", true, false, "order").itemWord(27).names(Named::kGetOrder),
    api("listrefunds", true, false, "order").itemWord(28).names(Named::kListRefunds),
    api("refundorder", false, false, "order").itemWord(29).names(Named::kRefundOrder),
    api("setexpress", false, false, "order").itemWord(30).names(Named::kSetExpress),
    api("setdelivery", false, false, "order").itemWord(31).names(Named::kSetDelivery),
    api("setremark", false, false, "order").names(Named::kSetRemark),
    api("retryfulfill", false, false, "fulfillment"),
    api("listadapters", true, false, "fulfillment").itemWord(32),
    api("getadapter", true, false, "fulfillment").itemWord(33).names(Named::kGetAdapter),
    api("createadapter", false, false, "fulfillment").itemWord(34).names(Named::kCreateAdapter),
    api("updateadapter", false, false, "fulfillment").itemWord(35).names(Named::kUpdateAdapter),
    api("deleteadapter", false, false, "fulfillment").itemWord(36).names(Named::kDeleteAdapter),
    api("testadapter", false, false, "fulfillment"),
    api("discoverfulfill", false, false, "fulfillment"),
    api("listusers", true, false, "user").itemWord(40),
    api("listnonadmins", true, false, "user"),
    api("getuser", true, false, "user").names(Named::kGetUser),
    api("createuser", false, false, "user").names(Named::kCreateUser),
    api("updateuser", false, false, "user").names(Named::kUpdateUser),
    api("setuserroles", false, false, "user").names(Named::kSetUserRoles),
    api("setuserstatus", false, false, "user").names(Named::kSetUserStatus),
    api("resetpassword", false, false, "user").names(Named::kResetPassword),
    api("deleteuser", false, false, "user").names(Named::kDeleteUser),
    api("listadmins", true, false, "admin"),
    api("listroles", true, false, "role").itemWord(41),
    api("getrole", true, false, "role").names(Named::kGetRole),
    api("createrole", false, false, "role").names(Named::kCreateRole),
    api("updaterole", false, false, "role").names(Named::kUpdateRole),
    api("deleterole", false, false, "role").names(Named::kDeleteRole),
    api("roleusers", true, false, "user"),
    api("listperms", true, false, "perm"),
    api("listpermmodules", true, false, "perm"),
    api("getperm", true, false, "perm"),
    // The plan agent's work-list tools.
    agentTool("setworklist", Family::kWork, false).names(Named::kSetWorkList),
    agentTool("donework", Family::kWork, false).names(Named::kDoneWork),
    agentTool("failwork", Family::kWork, false).names(Named::kFailWork),
    agentTool("clearwork", Family::kWork, false).names(Named::kClearWork),
    // Long-term memory.
    agentTool("remember", Family::kMemory, false).names(Named::kRemember),
    agentTool("forget", Family::kMemory, false).names(Named::kForget),
    agentTool("correct", Family::kMemory, false).names(Named::kCorrect),
    // A question to the user, which ends the agent's run until the answer.
    agentTool("askuser", Family::kAsk, true).names(Named::kAskUser),
    // The schedule agent's time jobs.
    agentTool("createtimejob", Family::kTimeJob, false).names(Named::kCreateTimeJob),
    agentTool("listtimejobs", Family::kTimeJob, true).names(Named::kListTimeJobs),
    agentTool("stoptimejob", Family::kTimeJob, false).names(Named::kStopTimeJob),
    agentTool("deletetimejob", Family::kTimeJob, false).names(Named::kDeleteTimeJob),
    // The reception's window tools: they change the window, not the site.
    agentTool("setlang", Family::kWindow, false).names(Named::kSetLang),
    agentTool("settheme", Family::kWindow, false).names(Named::kSetTheme),
    agentTool("switchsite", Family::kWindow, false).names(Named::kSwitchSite),
    // The paint agent: images are written into the site folder.
    agentTool("listpaintmodels", Family::kPaint, true, false, "paint").names(Named::kListPaintModels),
    agentTool("generateimage", Family::kPaint, false, true, "paint").names(Named::kGenerateImage),
    agentTool("paintfile", Family::kPaint, false, true, "paint").names(Named::kPaintFile),
    agentTool("paintpending", Family::kPaint, false, true, "paint").names(Named::kPaintPending),
    // Image recognition.
    agentTool("recognizeimage", Family::kVision, true).names(Named::kRecognizeImage),
});

// A separate array of plain Tool values lets Tools() hand out a contiguous span without showing
// the table's private columns. It is built at compile time and has static storage, which is why
// pointers and views into it stay valid for the whole run.
constexpr auto kTools = [] {
  std::array<Tool, kRows.size()> out{};
  // Indexes match: kTools[i] comes from kRows[i], so lists filtered from kTools keep the order in
  // which the rows are written.
  for (size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].tool;
  return out;
}();

// The work-item words of one family in their places. A place that is
// missing, taken twice or past the end fails to compile.
template <Family F>
constexpr auto itemWords() {
  // The count is taken in its own lambda because an array size must be a constant before the array
  // can be declared.
  constexpr size_t n = [] {
    size_t count = 0;
    // Adds 0 or 1 per row. Aliases count too, so "uploaddoc" holds a place among the back-office
    // words.
    for (const Row& r : kRows) count += r.tool.family == F && r.itemPlace != 0;
    return count;
  }();
  std::array<std::string_view, n> out{};
  for (const Row& r : kRows) {
    if (r.tool.family != F || r.itemPlace == 0) continue;
    // at() checks the bound, and going past it cannot be evaluated at compile time, so the build
    // stops. With places 1, 2 and 4 in use, n is 3 and place 4 asks for index 3 of a three-element
    // array: a gap in the numbering is caught here.
    std::string_view& slot = out.at(r.itemPlace - 1);
    // Slots start as empty views, so a filled one means that another row of the family has the
    // same place. Reaching a throw during constant evaluation makes the program ill-formed;
    // nothing is thrown at run time.
    if (!slot.empty()) throw "two rows take one place of a work-item word list";
    slot = r.tool.name;
  }
  // Makes sure that no empty name goes out in the list, where a search for it in an item's text
  // would match any text.
  for (std::string_view w : out) {
    if (w.empty()) throw "a place of a work-item word list is left empty";
  }
  return out;
}
// Being constexpr, these two definitions force itemWords to run in the compiler, which is what
// turns its throws into build errors. The back-office list has places 1 to 46, from
// "listquoteitems" to "extractquoteitems".
constexpr auto kItemAPINames = itemWords<Family::kAPI>();
// Places 1 to 20, from "writefile" to "runps". Local tools without a place, such as "readlines" or
// "mkdir", are not in it. A new word takes the next free number, or the later ones have to be
// renumbered.
constexpr auto kItemLocalNames = itemWords<Family::kLocal>();

// Compares each pair of names once, across families and including aliases. The quadratic cost is
// paid only while compiling.
constexpr bool namesUnique() {
  for (size_t i = 0; i < kTools.size(); ++i) {
    for (size_t j = i + 1; j < kTools.size(); ++j) {
      if (kTools[i].name == kTools[j].name) return false;
    }
  }
  return true;
}
// The index in Find relies on this: emplace keeps the first entry for a key, so a second row with
// the same name would be in the lists but could not be looked up.
static_assert(namesUnique(), "a tool name is listed twice");
// itemWords is instantiated for only two families. Without this check, a place given to a tool of
// another family would compile and simply be ignored.
static_assert(std::all_of(kRows.begin(), kRows.end(),
                          [](const Row& r) {
                            // A row without a place passes whatever its family is.
                            return r.itemPlace == 0 || r.tool.family == Family::kAPI || r.tool.family == Family::kLocal;
                          }),
              "only back-office functions and local tools are work-item words");

// The name of the one row that names `constant`. No row, or two, fails to
// compile.
constexpr std::string_view nameOf(Named constant) {
  // Points into kRows, which has static storage. It also serves as the "already seen" mark for the
  // check on a second row.
  const Row* found = nullptr;
  for (const Row& r : kRows) {
    // The loop does not stop at the first match, because it has to see the rest of the table to
    // notice a second row with the same constant.
    if (r.constant != constant) continue;
    if (found) throw "two rows name one constant";
    found = &r;
  }
  // Reached when an enumerator is asked for but no row carries it, for example after its row was
  // deleted. Only enumerators that a definition below passes in are checked; one that is merely
  // declared is not noticed.
  if (!found) throw "no row names this constant";
  // The view refers to the string literal in the row, so it outlives the call.
  return found->tool.name;
}

}  // namespace

// The span covers the whole table, the alias row included; a caller that wants only real tools has
// to skip entries whose aliasOf is set.
std::span<const Tool> Tools() { return kTools; }

// Matches the exact name, case included, and returns null for a name that is not in the table. The
// pointer leads into kTools, so it stays valid for the whole run and must not be freed.
const Tool* Find(std::string_view name) {
  // The guard asks for every call it compacts or fits, so a lookup is a hash
  // away rather than a scan of the table. Built once, read-only afterwards.
  static const auto* const index = [] {
    // Allocated once and never deleted, so lookups made while other static objects are being
    // destroyed still find a live map. C++ guarantees that the initialization of the static runs
    // once even when several threads arrive together; after that the map is only read.
    auto* m = new std::unordered_map<std::string_view, const Tool*>();
    // Keys and values both refer to static data, so no name is copied.
    for (const Tool& t : kTools) m->emplace(t.name, &t);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// Gives the tools of one family in table order, which the table's comments describe as the order
// in which they are offered.
std::vector<std::string_view> NamesOf(Family family) {
  std::vector<std::string_view> out;
  for (const Tool& t : kTools) {
    // Aliases are left out, so one tool does not appear under two names: for Family::kAPI the
    // result has "uploadfile" but not "uploaddoc", although ItemAPINames has the latter.
    if (t.family == family && t.aliasOf.empty()) out.push_back(t.name);
  }
  return out;
}

// Looks across all families, unlike NamesOf. For the role kPublish it gives "createpage" and then
// "savepage".
std::vector<std::string_view> NamesWith(Role role) {
  std::vector<std::string_view> out;
  for (const Tool& t : kTools) {
    // Aliases are not filtered here, but alias() gives them no roles.
    if (t.has(role)) out.push_back(t.name);
  }
  return out;
}

// Gives the argument that the row names for the tool's body: "content" for "writefile",
// "writedraft" and "savepage", "html" for "replacenode".
std::string_view BodyArg(std::string_view name) {
  const Tool* t = Find(name);
  // An unknown tool and a known tool without a body argument give the same empty view; use Find to
  // tell them apart.
  return t ? t->bodyArg : std::string_view();
}

// A name outside the table has no role, so the answer is false and not an error. Code that must
// treat unknown tools with more caution has to check Find itself.
bool Has(std::string_view name, Role role) {
  const Tool* t = Find(name);
  return t && t->has(role);
}

// Each named constant reads its name from its row.
constexpr std::string_view kReadFile = nameOf(Named::kReadFile);
// As constexpr variables these are ready before any dynamic initialization, so other start-up code
// can use them in any order. The definition also forces the one-row check in nameOf.
constexpr std::string_view kReadLines = nameOf(Named::kReadLines);
constexpr std::string_view kReadHTML = nameOf(Named::kReadHTML);
constexpr std::string_view kGrep = nameOf(Named::kGrep);
constexpr std::string_view kSiteMap = nameOf(Named::kSiteMap);
constexpr std::string_view kMkdir = nameOf(Named::kMkdir);
constexpr std::string_view kReadArtifact = nameOf(Named::kReadArtifact);
constexpr std::string_view kFindText = nameOf(Named::kFindText);
constexpr std::string_view kWriteFile = nameOf(Named::kWriteFile);
constexpr std::string_view kReadNode = nameOf(Named::kReadNode);
constexpr std::string_view kPageTree = nameOf(Named::kPageTree);
constexpr std::string_view kReadDOM = nameOf(Named::kReadDOM);
constexpr std::string_view kFindNode = nameOf(Named::kFindNode);
constexpr std::string_view kFindLine = nameOf(Named::kFindLine);
constexpr std::string_view kReplaceNode = nameOf(Named::kReplaceNode);
constexpr std::string_view kDeleteNode = nameOf(Named::kDeleteNode);
// Its row has no kResolvePath, which the row of "replacetext" has, so the two are not
// interchangeable in code that works by role.
constexpr std::string_view kReplaceAll = nameOf(Named::kReplaceAll);
// "undoturn" and "restorefile" write to the site but carry only kLocatorChange; a list made from
// kStepWrite does not contain them.
constexpr std::string_view kUndoTurn = nameOf(Named::kUndoTurn);
constexpr std::string_view kListTools = nameOf(Named::kListTools);
constexpr std::string_view kAskUser = nameOf(Named::kAskUser);
constexpr std::string_view kCreateTimeJob = nameOf(Named::kCreateTimeJob);
constexpr std::string_view kListTimeJobs = nameOf(Named::kListTimeJobs);
constexpr std::string_view kStopTimeJob = nameOf(Named::kStopTimeJob);
constexpr std::string_view kDeleteTimeJob = nameOf(Named::kDeleteTimeJob);
constexpr std::string_view kSetLang = nameOf(Named::kSetLang);
constexpr std::string_view kSetTheme = nameOf(Named::kSetTheme);
constexpr std::string_view kSwitchSite = nameOf(Named::kSwitchSite);
constexpr std::string_view kSavePage = nameOf(Named::kSavePage);
constexpr std::string_view kListQuotations = nameOf(Named::kListQuotations);
constexpr std::string_view kSetWorkList = nameOf(Named::kSetWorkList);
constexpr std::string_view kDoneWork = nameOf(Named::kDoneWork);
constexpr std::string_view kFailWork = nameOf(Named::kFailWork);
constexpr std::string_view kClearWork = nameOf(Named::kClearWork);
constexpr std::string_view kWriteDraft = nameOf(Named::kWriteDraft);
constexpr std::string_view kReplaceText = nameOf(Named::kReplaceText);
constexpr std::string_view kDataPipe = nameOf(Named::kDataPipe);
// The only tool with the role kDestPath; its row has no kResolvePath.
constexpr std::string_view kExportFile = nameOf(Named::kExportFile);
constexpr std::string_view kUploadImage = nameOf(Named::kUploadImage);
// Gives "uploadfile". The alias "uploaddoc" has no constant, so a comparison with this one does
// not match a call under that name.
constexpr std::string_view kUploadFile = nameOf(Named::kUploadFile);
constexpr std::string_view kRunPS = nameOf(Named::kRunPS);
constexpr std::string_view kListPages = nameOf(Named::kListPages);
constexpr std::string_view kGetPage = nameOf(Named::kGetPage);
constexpr std::string_view kCreatePage = nameOf(Named::kCreatePage);
constexpr std::string_view kDeletePage = nameOf(Named::kDeletePage);
constexpr std::string_view kClearPages = nameOf(Named::kClearPages);
constexpr std::string_view kGetSite = nameOf(Named::kGetSite);
constexpr std::string_view kListNav = nameOf(Named::kListNav);
constexpr std::string_view kSaveNav = nameOf(Named::kSaveNav);
constexpr std::string_view kSetSite = nameOf(Named::kSetSite);
constexpr std::string_view kListDocs = nameOf(Named::kListDocs);
constexpr std::string_view kDownloadDoc = nameOf(Named::kDownloadDoc);
constexpr std::string_view kDeleteDoc = nameOf(Named::kDeleteDoc);
constexpr std::string_view kGetQuotation = nameOf(Named::kGetQuotation);
constexpr std::string_view kCreateQuotation = nameOf(Named::kCreateQuotation);
constexpr std::string_view kBatchQuotations = nameOf(Named::kBatchQuotations);
constexpr std::string_view kUpdateQuotation = nameOf(Named::kUpdateQuotation);
constexpr std::string_view kDeleteQuotation = nameOf(Named::kDeleteQuotation);
constexpr std::string_view kBatchDeleteQuotations = nameOf(Named::kBatchDeleteQuotations);
constexpr std::string_view kBatchPriceQuotations = nameOf(Named::kBatchPriceQuotations);
constexpr std::string_view kListQuoteItems = nameOf(Named::kListQuoteItems);
constexpr std::string_view kGetQuoteItem = nameOf(Named::kGetQuoteItem);
constexpr std::string_view kCreateQuoteItem = nameOf(Named::kCreateQuoteItem);
constexpr std::string_view kBatchQuoteItems = nameOf(Named::kBatchQuoteItems);
constexpr std::string_view kUpdateQuoteItem = nameOf(Named::kUpdateQuoteItem);
constexpr std::string_view kDeleteQuoteItem = nameOf(Named::kDeleteQuoteItem);
constexpr std::string_view kBatchDeleteQuoteItems = nameOf(Named::kBatchDeleteQuoteItems);
constexpr std::string_view kBatchPriceQuoteItems = nameOf(Named::kBatchPriceQuoteItems);
// "listorders" has a row and a work-item place but no constant; it is reached through Find and the
// lists. The same holds for "listadapters", "listusers" and "listroles".
constexpr std::string_view kGetOrder = nameOf(Named::kGetOrder);
constexpr std::string_view kListRefunds = nameOf(Named::kListRefunds);
constexpr std::string_view kRefundOrder = nameOf(Named::kRefundOrder);
constexpr std::string_view kSetExpress = nameOf(Named::kSetExpress);
constexpr std::string_view kSetDelivery = nameOf(Named::kSetDelivery);
constexpr std::string_view kSetRemark = nameOf(Named::kSetRemark);
constexpr std::string_view kGetAdapter = nameOf(Named::kGetAdapter);
constexpr std::string_view kCreateAdapter = nameOf(Named::kCreateAdapter);
constexpr std::string_view kUpdateAdapter = nameOf(Named::kUpdateAdapter);
constexpr std::string_view kDeleteAdapter = nameOf(Named::kDeleteAdapter);
constexpr std::string_view kGetUser = nameOf(Named::kGetUser);
constexpr std::string_view kCreateUser = nameOf(Named::kCreateUser);
constexpr std::string_view kUpdateUser = nameOf(Named::kUpdateUser);
constexpr std::string_view kSetUserRoles = nameOf(Named::kSetUserRoles);
constexpr std::string_view kSetUserStatus = nameOf(Named::kSetUserStatus);
constexpr std::string_view kResetPassword = nameOf(Named::kResetPassword);
constexpr std::string_view kDeleteUser = nameOf(Named::kDeleteUser);
constexpr std::string_view kGetRole = nameOf(Named::kGetRole);
constexpr std::string_view kCreateRole = nameOf(Named::kCreateRole);
constexpr std::string_view kUpdateRole = nameOf(Named::kUpdateRole);
constexpr std::string_view kDeleteRole = nameOf(Named::kDeleteRole);
constexpr std::string_view kBrowseCheck = nameOf(Named::kBrowseCheck);
constexpr std::string_view kFetchPage = nameOf(Named::kFetchPage);
constexpr std::string_view kListPaintModels = nameOf(Named::kListPaintModels);
// This tool and the two after it are the agentTool() rows that set writesSite.
constexpr std::string_view kGenerateImage = nameOf(Named::kGenerateImage);
constexpr std::string_view kPaintFile = nameOf(Named::kPaintFile);
constexpr std::string_view kPaintPending = nameOf(Named::kPaintPending);
constexpr std::string_view kRecognizeImage = nameOf(Named::kRecognizeImage);
constexpr std::string_view kRenameFile = nameOf(Named::kRenameFile);
constexpr std::string_view kDeleteFile = nameOf(Named::kDeleteFile);
constexpr std::string_view kRestoreFile = nameOf(Named::kRestoreFile);
constexpr std::string_view kReadPortrait = nameOf(Named::kReadPortrait);
// Neither read-only nor a site writer. The two flags are independent, so "not read-only" must not
// be taken to mean "changes the site folder"; most back-office changes are marked the same way.
constexpr std::string_view kWritePortrait = nameOf(Named::kWritePortrait);
constexpr std::string_view kRemember = nameOf(Named::kRemember);
constexpr std::string_view kForget = nameOf(Named::kForget);
constexpr std::string_view kCorrect = nameOf(Named::kCorrect);

// Place order, not table order: the quote-item functions come first although their rows stand far
// down the table. The span refers to static storage and can be kept.
std::span<const std::string_view> ItemAPINames() { return kItemAPINames; }
std::span<const std::string_view> ItemLocalNames() { return kItemLocalNames; }

}  // namespace tevako::kernel::catalog
