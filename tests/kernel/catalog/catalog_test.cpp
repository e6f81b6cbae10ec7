/*
 * Pins the content of the tool catalogue and keeps it the only list of tool names in the source
 * tree. The expected names are written out by hand and compared with the rows of Tools(), first by
 * family, then by work-item word list, guard role and single traits. Order matters for the
 * families and the word lists, but not for the roles. The last test works differently: it reads
 * the program's own source files from disk and reports those that spell three or more catalogue
 * names as string literals. A tool that is added, renamed or moved therefore needs a matching
 * change in the lists here.
 */
#include "kernel/catalog/catalog.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::catalog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

using Names = std::vector<std::string_view>;

// The local tools as the model is offered them, in their order.
const Names kLocal = {
    "readfile",    "pagetree",   "readnode",     "replacenode", "deletenode",    "findtext",   "findnode",
    "readdom",     "readhtml",   "findline",     "grep",        "readlines",     "sitemap",    "readportrait",
    "writeportrait", "writedraft", "writefile",  "deletefile",  "mkdir",         "renamefile", "replacetext",
    "replaceall",  "exportfile", "datapipe",     "runps",       "browsecheck",   "fetchpage",  "readartifact",
    "listtools",   "undoturn",   "restorefile"};

// The back-office functions, in the order they are offered and searched.
const Names kAPI = {
    "listpages",       "getpage",          "createpage",       "savepage",          "deletepage",
    "clearpages",      "getsite",          "listnav",          "savenav",           "setsite",
    "uploadimage",     "uploadfile",       "listdocs",         "downloaddoc",       "deletedoc",
    "retrydocs",       "reconciledocs",    "analytics",        "analyticstrends",   "analyticstops",
    "analyticsactions", "analyticsorders", "analyticsgeo",     "attributions",      "conversions",
    "listquotations",  "getquotation",     "createquotation",  "batchquotations",   "updatequotation",
    "deletequotation", "batchdeletequotations", "batchpricequotations", "listquoteitems", "getquoteitem",
    "createquoteitem", "batchquoteitems",  "updatequoteitem",  "deletequoteitem",   "batchdeletequoteitems",
    "batchpricequoteitems", "extractquoteitems", "listorders", "getorder",          "listrefunds",
    "refundorder",     "setexpress",       "setdelivery",      "setremark",         "retryfulfill",
    "listadapters",    "getadapter",       "createadapter",    "updateadapter",     "deleteadapter",
    "testadapter",     "discoverfulfill",  "listusers",        "listnonadmins",     "getuser",
    "createuser",      "updateuser",       "setuserroles",     "setuserstatus",     "resetpassword",
    "deleteuser",      "listadmins",       "listroles",        "getrole",           "createrole",
    "updaterole",      "deleterole",       "roleusers",        "listperms",         "listpermmodules",
    "getperm"};

// Collects one family in catalogue order. Alias rows are skipped, which is why "uploaddoc" does
// not appear in kAPI. The result holds views and not copies, so the names must outlive it.
Names toolsOf(Family family) {
  Names out;
  for (const Tool& t : Tools()) {
    if (t.family == family && t.aliasOf.empty()) out.push_back(t.name);
  }
  return out;
}

TEST(Catalog, EveryFamilyHoldsTheNamesItsTablesGive) {
  // ElementsAreArray compares position by position, so a tool that only moved within its family
  // fails as well.
  EXPECT_THAT(toolsOf(Family::kLocal), ElementsAreArray(kLocal));
  EXPECT_THAT(toolsOf(Family::kAPI), ElementsAreArray(kAPI));
  struct Row {
    std::string name;
    Family family;
    Names names;
  };
  const std::vector<Row> rows = {
      {"work list", Family::kWork, {"setworklist", "donework", "failwork", "clearwork"}},
      {"memory", Family::kMemory, {"remember", "forget", "correct"}},
      {"ask", Family::kAsk, {"askuser"}},
      {"time jobs", Family::kTimeJob, {"createtimejob", "listtimejobs", "stoptimejob", "deletetimejob"}},
      {"window", Family::kWindow, {"setlang", "settheme", "switchsite"}},
      {"paint", Family::kPaint, {"listpaintmodels", "generateimage", "paintfile", "paintpending"}},
      {"vision", Family::kVision, {"recognizeimage"}},
  };
  // SCOPED_TRACE adds the row's label to a failure, which would otherwise name only this shared
  // line.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(toolsOf(row.family), ElementsAreArray(row.names));
  }
}

TEST(Catalog, WorkItemWordListsKeepTheirNamesAndOrder) {
  // Copies the list into Names so that both sides have one type. The two calls must refer to the
  // same stored list, since one gives the begin and the other the end.
  EXPECT_THAT(Names(ItemAPINames().begin(), ItemAPINames().end()),
              ElementsAreArray(Names{
                  "listquoteitems", "getquoteitem", "createquoteitem", "batchquoteitems", "updatequoteitem",
                  "deletequoteitem", "batchdeletequoteitems", "batchpricequoteitems", "listquotations",
                  "getquotation", "createquotation", "batchquotations", "updatequotation", "deletequotation",
                  "batchdeletequotations", "batchpricequotations", "listpages", "getpage", "createpage",
                  "savepage", "deletepage", "listnav", "savenav", "getsite", "setsite", "listorders", "getorder",
                  "listrefunds", "refundorder", "setexpress", "setdelivery", "listadapters", "getadapter",
                  "createadapter", "updateadapter", "deleteadapter", "analytics", "analyticstrends",
                  "analyticstops", "listusers", "listroles", "listdocs", "uploaddoc", "downloaddoc", "deletedoc",
                  "extractquoteitems"}));
  EXPECT_THAT(Names(ItemLocalNames().begin(), ItemLocalNames().end()),
              ElementsAreArray(Names{"writefile", "writedraft", "exportfile", "replacetext", "replacenode",
                                     "replaceall", "readfile", "readhtml", "readnode", "readdom", "findtext",
                                     "findnode", "findline", "grep", "restorefile", "deletenode", "deletefile",
                                     "renamefile", "pagetree", "runps"}));
  // "uploaddoc" is the one word-list name that is no function of its own.
  const Tool* alias = Find("uploaddoc");
  // Fatal, because the pointer is dereferenced next. The alias must lead to a row that exists:
  // "uploaddoc" to "uploadfile".
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->aliasOf, "uploadfile");
  EXPECT_NE(Find(alias->aliasOf), nullptr);
}

TEST(Catalog, GuardRolesHoldTheNamesTheGuardRulesName) {
  struct Row {
    std::string name;
    Role role;
    Names names;
  };
  // Roles overlap, so one tool may stand in several rows: pagetree is a locator read, a path read
  // and a breaker read at once. Giving a tool a new role means adding it to each matching row
  // here.
  const std::vector<Row> rows = {
      {"locator reads", kLocatorRead, {"pagetree", "findnode", "readnode", "readdom", "readhtml", "readlines", "findline"}},
      {"locator changes",
       kLocatorChange,
       {"replacenode", "deletenode", "replacetext", "writefile", "writedraft", "restorefile", "replaceall", "undoturn"}},
      {"path reads",
       kPathRead,
       {"grep", "readdom", "readfile", "readhtml", "readnode", "findline", "findnode", "pagetree", "readlines"}},
      {"publishing", kPublish, {"savepage", "createpage"}},
      {"breaker reads by name", kBreakerRead, {"sitemap", "pagetree", "fetchpage", "browsecheck"}},
      {"writes kept as steps",
       kStepWrite,
       {"writedraft", "writefile", "exportfile", "replacetext", "replaceall", "replacenode", "deletenode", "mkdir",
        "renamefile", "deletefile", "runps"}},
      {"changes the page shows",
       kShownChange,
       {"mkdir", "runps", "savepage", "writefile", "createpage", "deletefile", "deletenode", "exportfile",
        "writedraft", "renamefile", "replaceall", "replacenode", "replacetext"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compared without regard to order, unlike the families, but still exactly: an extra name
    // fails just as a missing one does.
    EXPECT_THAT(NamesWith(row.role), UnorderedElementsAreArray(row.names));
  }
  // The fetch mark is a field of its own and not a role, so it is gathered by a walk over the
  // rows. Both tools found this way also hold the breaker-read role.
  Names fetches;
  for (const Tool& t : Tools()) {
    if (t.fetch) fetches.push_back(t.name);
  }
  EXPECT_THAT(fetches, UnorderedElementsAreArray(Names{"fetchpage", "browsecheck"}));
  Names bodies;
  for (const Tool& t : Tools()) {
    if (!t.bodyArg.empty()) bodies.push_back(t.name);
  }
  // These are the tools that name one argument as their body. Which argument it is differs by
  // tool, as the next two checks show: html for replacenode, content for savepage.
  EXPECT_THAT(bodies, UnorderedElementsAreArray(Names{"writefile", "writedraft", "savepage", "replacenode"}));
  EXPECT_EQ(BodyArg("replacenode"), "html");
  EXPECT_EQ(BodyArg("savepage"), "content");
  EXPECT_EQ(BodyArg("readfile"), "");
  // An unknown name gives the same empty result as a known tool without a body argument, so
  // BodyArg cannot be used to test whether a tool exists.
  EXPECT_EQ(BodyArg("nosuchtool"), "");
}

TEST(Catalog, TraitsOfTellingRows) {
  struct Row {
    std::string_view name;
    bool readOnly, writesSite;
    std::string_view group;
  };
  // The two flags are not opposites. writeportrait and savepage are neither read-only nor site
  // writers, while downloaddoc does count as writing the site. No row sets both. An empty group is
  // a valid value, as for readartifact and askuser.
  const std::vector<Row> rows = {
      {"readfile", true, false, "page-read"},     {"writefile", false, true, "page-edit"},
      {"mkdir", false, true, "file-manage"},      {"runps", false, true, "shell"},
      {"fetchpage", true, false, "browse"},       {"writeportrait", false, false, "portrait"},
      {"readartifact", true, false, ""},          {"listtools", false, false, ""},
      {"listpages", true, false, "page"},         {"savepage", false, false, "page"},
      {"downloaddoc", false, true, "knowledge"},  {"retryfulfill", false, false, "fulfillment"},
      {"roleusers", true, false, "user"},         {"listadmins", true, false, "admin"},
      {"generateimage", false, true, "paint"},    {"askuser", true, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Tool* t = Find(row.name);
    // Stops the test at an unknown name, since the checks after it read through the pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->readOnly, row.readOnly);
    EXPECT_EQ(t->writesSite, row.writesSite);
    EXPECT_EQ(t->group, row.group);
  }
  // Neither letter case nor surrounding spaces are evened out, so a caller has to pass the name
  // exactly as the catalogue spells it.
  EXPECT_EQ(Find("ReadFile"), nullptr);  // exact names only
  EXPECT_EQ(Find(" readfile"), nullptr);
  // An unknown name simply has no role; asking about it is not an error.
  EXPECT_FALSE(Has("nosuchtool", kPathRead));
}

// The line without its "//" comment, when the comment starts outside a
// string literal.
std::string withoutComment(const std::string& line) {
  // Starts afresh for each line, so a string is not followed from one line to the next.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // Inside a string a backslash takes the next character with it. In "a\"//b" the escaped quote
    // therefore does not end the string, and the slashes after it are not taken for a comment.
    if (line[i] == '\\' && quoted) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line.compare(i, 2, "//") == 0) {
      return line.substr(0, i);
    }
  }
  return line;
}

// The tool names a source file spells as whole string literals.
std::set<std::string> spelledNames(const fs::path& file) {
  // Holds the alias rows too, so an alias spelled in a source file counts like any other name.
  std::set<std::string> known;
  for (const Tool& t : Tools()) known.emplace(t.name);
  std::ifstream in(file);
  std::set<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    // Comments are cut off first, so a tool name quoted in an explanation does not count against
    // the file.
    std::string code = withoutComment(line);
    // Takes the quotes in pairs. In {"grep", "mkdir"} the first pair is at 1 and 6, and substr(2,
    // 4) gives grep.
    for (size_t open = code.find('"'); open != std::string::npos; open = code.find('"', open + 1)) {
      size_t close = code.find('"', open + 1);
      // A quote without a partner on its line ends the search of that line.
      if (close == std::string::npos) break;
      std::string literal = code.substr(open + 1, close - open - 1);
      // Only a literal that is a tool name as a whole counts, so "use grep" does not. The set
      // keeps a repeated name once, and the limit of three is thus about different names.
      if (known.contains(literal)) found.insert(literal);
      // Moves past the closing quote. Otherwise the ", " between two literals would be read as a
      // literal itself and the pairing would slip.
      open = close;
    }
  }
  return found;
}

// A list of tool names anywhere but in the catalogue would be a second
// source of truth. One or two names that an algorithm singles out, or that
// stand among the alias words of a capability, are not a list; three are.
TEST(Catalog, NoOtherSourceFileSpellsAListOfToolNames) {
  const fs::path src = fs::path(TEVAKO_SOURCE_DIR) / "src";
  const fs::path own = src / "kernel" / "catalog";
  // Checked first because the directory iterator throws when its path does not exist.
  ASSERT_TRUE(fs::is_directory(src));
  std::vector<std::string> lists;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    // Exempts only files directly in the catalogue's directory; one in a subdirectory of it would
    // be searched like the rest.
    if (p.parent_path() == own) continue;
    std::set<std::string> names = spelledNames(p);
    if (names.size() < 3) continue;
    std::ostringstream line;
    // Builds a line with the path relative to src and then the names in sorted order, so that a
    // failure shows what to move into the catalogue.
    line << fs::relative(p, src).string() << ":";
    for (const std::string& n : names) line << " " << n;
    lists.push_back(line.str());
  }
  // Checked after the walk and not inside it, so one run reports all the files concerned.
  EXPECT_THAT(lists, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::catalog
