// Every tool name the program knows, with its traits: the one place that
// lists tool names. A package that needs to know something about a tool
// (is it a read, does it write site files, which capability holds it, does
// a guard rule single it out) asks here instead of keeping a list of its
// own; a package that adds a tool adds its row in catalog.cpp.
//
// The table is fixed at compile time, ordered (the local tools, then the
// back-office functions, then the agent-facing tools of the other
// families) and read without locks from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tevako::kernel::catalog {

// The kind of tool, by the package that carries it out.
enum class Family : uint8_t {
  kLocal,    // the local workspace tools (files, pages, search, browser, shell)
  kAPI,      // the back-office functions of the site's CMS
  kWork,     // the plan agent's work-list tools
  kMemory,   // the long-term memory tools
  kAsk,      // the question to the user
  kTimeJob,  // the schedule agent's time-job tools
  kWindow,   // the reception's window tools
  kPaint,    // the paint agent's image tools
  kVision,   // image recognition for the outside-tool agent
};

// What the kernel's rules single a tool out for; a row holds a set of them.
enum Role : uint32_t {
  // Its result carries node numbers or line numbers of a file.
  kLocatorRead = 1u << 0,
  // A write that can shift node numbers and line numbers.
  kLocatorChange = 1u << 1,
  // Its "path" names a file the agent has read.
  kPathRead = 1u << 2,
  // It publishes a page on the server.
  kPublish = 1u << 3,
  // The circuit breaker counts it as a read although its name does not
  // begin like one ("list…", "get…", "read…", …).
  kBreakerRead = 1u << 4,
  // A local write that a finished turn records as a step of an experience.
  kStepWrite = 1u << 5,
  // Its "path" argument is a site path that the local dispatcher normalises
  // and resolves before the tool runs.
  kResolvePath = 1u << 6,
  // Its "dest" argument names the site path it writes.
  kDestPath = 1u << 7,
  // A successful call changes what the page shows of the site's files (the
  // shell re-reads the resource tree after it).
  kShownChange = 1u << 8,
};

// One row. Every field is a constant of the table; the views point into
// static storage.
struct Tool {
  std::string_view name;   // exact, lower-case ASCII
  Family family;
  bool readOnly;           // changes nothing: no file, no server object, no stored state
  bool writesSite;         // changes files of the site folder
  std::string_view group;  // its capability (local tools) or API module; "" for none
  bool fetch;              // a fetch: the circuit breaker never answers it from its read cache
  uint32_t roles;          // a set of Role
  std::string_view bodyArg;  // the argument that holds a write's body; "" for none
  // For a name that only stands for another row's tool (a name planners
  // write for it): that tool's name; "" for a tool of its own.
  std::string_view aliasOf;

  bool has(Role r) const { return (roles & r) != 0; }
};

// The whole table, in catalogue order.
std::span<const Tool> Tools();
// The row of exactly this name (case-sensitive, untrimmed), or null.
const Tool* Find(std::string_view name);
// The tool names of one family, in catalogue order; names that only stand
// for another tool (aliasOf) are left out.
std::vector<std::string_view> NamesOf(Family family);
// The names of the rows that hold `role`, in catalogue order.
std::vector<std::string_view> NamesWith(Role role);
// The body argument of a write tool ("content", "html"); "" for any other
// name.
std::string_view BodyArg(std::string_view name);
// True when the row of `name` exists and holds `role`.
bool Has(std::string_view name, Role role);

// The names that, written in a work item's text, tell which executor the
// item needs: back-office functions (46) and local tools (20), in the order
// the capability check has always listed them (a column of the table).
std::span<const std::string_view> ItemAPINames();
std::span<const std::string_view> ItemLocalNames();

// Tools that the kernel's algorithms single out by name. Each takes its
// name from the row of the table that names it, so no name is written
// twice; a constant that no row (or two) names does not compile. Constant
// from before any code of the program runs.
extern const std::string_view kReadFile;
extern const std::string_view kReadLines;
extern const std::string_view kReadHTML;
extern const std::string_view kGrep;
extern const std::string_view kSiteMap;
extern const std::string_view kMkdir;
extern const std::string_view kReadArtifact;
extern const std::string_view kFindText;
extern const std::string_view kWriteFile;
extern const std::string_view kReadNode;
extern const std::string_view kPageTree;
extern const std::string_view kReadDOM;
extern const std::string_view kFindNode;
extern const std::string_view kFindLine;
extern const std::string_view kReplaceNode;
extern const std::string_view kDeleteNode;
extern const std::string_view kReplaceAll;
extern const std::string_view kUndoTurn;
extern const std::string_view kListTools;
extern const std::string_view kAskUser;
extern const std::string_view kCreateTimeJob;
extern const std::string_view kListTimeJobs;
extern const std::string_view kStopTimeJob;
extern const std::string_view kDeleteTimeJob;
extern const std::string_view kSetLang;
extern const std::string_view kSetTheme;
extern const std::string_view kSwitchSite;
extern const std::string_view kSavePage;
extern const std::string_view kListQuotations;
extern const std::string_view kSetWorkList;
extern const std::string_view kDoneWork;
extern const std::string_view kFailWork;
extern const std::string_view kClearWork;
extern const std::string_view kWriteDraft;
extern const std::string_view kReplaceText;
extern const std::string_view kDataPipe;
extern const std::string_view kExportFile;
extern const std::string_view kRunPS;
extern const std::string_view kUploadImage;
extern const std::string_view kUploadFile;
extern const std::string_view kBrowseCheck;
extern const std::string_view kFetchPage;
extern const std::string_view kListPaintModels;
extern const std::string_view kGenerateImage;
extern const std::string_view kPaintFile;
extern const std::string_view kPaintPending;
extern const std::string_view kRecognizeImage;
extern const std::string_view kRenameFile;
extern const std::string_view kDeleteFile;
extern const std::string_view kRestoreFile;
extern const std::string_view kReadPortrait;
extern const std::string_view kWritePortrait;
extern const std::string_view kRemember;
extern const std::string_view kForget;
extern const std::string_view kCorrect;

// Back-office functions that the site API family's pipeline, archive and
// quotation guards single out by name.
extern const std::string_view kListPages;
extern const std::string_view kGetPage;
extern const std::string_view kCreatePage;
extern const std::string_view kDeletePage;
extern const std::string_view kClearPages;
extern const std::string_view kGetSite;
extern const std::string_view kListNav;
extern const std::string_view kSaveNav;
extern const std::string_view kSetSite;
extern const std::string_view kListDocs;
extern const std::string_view kDownloadDoc;
extern const std::string_view kDeleteDoc;
extern const std::string_view kGetQuotation;
extern const std::string_view kCreateQuotation;
extern const std::string_view kBatchQuotations;
extern const std::string_view kUpdateQuotation;
extern const std::string_view kDeleteQuotation;
extern const std::string_view kBatchDeleteQuotations;
extern const std::string_view kBatchPriceQuotations;
extern const std::string_view kListQuoteItems;
extern const std::string_view kGetQuoteItem;
extern const std::string_view kCreateQuoteItem;
extern const std::string_view kBatchQuoteItems;
extern const std::string_view kUpdateQuoteItem;
extern const std::string_view kDeleteQuoteItem;
extern const std::string_view kBatchDeleteQuoteItems;
extern const std::string_view kBatchPriceQuoteItems;
extern const std::string_view kGetOrder;
extern const std::string_view kListRefunds;
extern const std::string_view kRefundOrder;
extern const std::string_view kSetExpress;
extern const std::string_view kSetDelivery;
extern const std::string_view kSetRemark;
extern const std::string_view kGetAdapter;
extern const std::string_view kCreateAdapter;
extern const std::string_view kUpdateAdapter;
extern const std::string_view kDeleteAdapter;
extern const std::string_view kGetUser;
extern const std::string_view kCreateUser;
extern const std::string_view kUpdateUser;
extern const std::string_view kSetUserRoles;
extern const std::string_view kSetUserStatus;
extern const std::string_view kResetPassword;
extern const std::string_view kDeleteUser;
extern const std::string_view kGetRole;
extern const std::string_view kCreateRole;
extern const std::string_view kUpdateRole;
extern const std::string_view kDeleteRole;

}  // namespace tevako::kernel::catalog
