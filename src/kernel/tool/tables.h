// The package tables of the tool families, built once per process by one
// start-up step: the API catalogue, the text patterns of
// several families, a few sets and maps, and the deny table of the
// PowerShell runner. After the step they are only read; the one exception
// is the per-executable lock map, which the outside tools fill as they run.
//
// Init is the start-up step: the program calls it once before the first
// tool call, so that a pattern RE2 refuses stops the program at start
// (core::Pattern aborts). tables() builds the same value on first use, so a
// caller that comes first never sees a half-built table; both are safe from
// any thread.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool {

// One row of the PowerShell deny table: a script that the pattern matches
// is refused with the message.
struct psDenyRow {
  psDenyRow(std::string_view pattern, std::string_view message) : Re(pattern), Message(message) {}
  core::Pattern Re;
  std::string Message;
};

struct Tables {
  Tables();
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // The back-office catalogue: the ten paged rows, then the fixed rows
  // around them.
  std::array<apiFn, kAPICatalogRows> apiCatalog;

  // Plain text of a rendered page (browser tools): scripts and styles
  // become a blank, the title is group 1, tags are stripped, runs of blanks
  // and tabs folded, runs of three or more line breaks shortened.
  core::Pattern PageScript{R"((?is)<script[^>]*>.*?</script>)"};
  core::Pattern PageStyle{R"((?is)<style[^>]*>.*?</style>)"};
  core::Pattern PageTitle{R"((?is)<title[^>]*>(.*?)</title>)"};
  core::Pattern PageTag{R"((?s)<[^>]+>)"};
  core::Pattern PageBlanks{R"([ \t]{2,})"};
  core::Pattern PageBreaks{R"(\n{3,})"};

  // Prompt hints of API module capabilities, by module.
  std::map<std::string, std::string> apiCapHints;
  // Alias words of API modules, by module.
  std::map<std::string, std::vector<std::string>> apiCapAliases;

  // Capability inference from a work item's text: it mentions a site file
  // or folder; it mentions a web address.
  core::Pattern CapSiteFile{R"((?i)\.html?\b|网页/|草稿/|物料/|文档/)"};
  core::Pattern CapWebAddress{R"((?i)https?://)"};

  // HTML tables of the datapipe reader: table, row and cell bodies are
  // group 1; tags in a cell are removed and <br> becomes a blank.
  core::Pattern HTMLTable{R"((?is)<table\b[^>]*>(.*?)</table>)"};
  core::Pattern HTMLRow{R"((?is)<tr\b[^>]*>(.*?)</tr>)"};
  core::Pattern HTMLCell{R"((?is)<t[dh]\b[^>]*>(.*?)</t[dh]>)"};
  core::Pattern HTMLCellTag{R"((?is)<[^>]+>)"};
  core::Pattern HTMLBreak{R"((?i)<br\s*/?>)"};

  // Colours used in a page's source (page tools).
  core::Pattern ColourToken{R"((?i)#(?:[0-9a-f]{3,8})\b|rgba?\([^)]+\))"};

  // An option in an outside tool's usage text.
  core::Pattern UsageOption{R"(--[A-Za-z0-9_-]+)"};
  // Extensions, lower case, of the images the outside tools copy into the
  // image cache.
  std::set<std::string> imageExts;

  // An image tag (placeholder filler).
  core::Pattern ImgTag{R"((?i)<img\b[^>]*>)"};

  // The local tools that write.
  std::set<std::string> localWriteNames;

  // HTTP methods whose operations are read from the embedded API documents.
  std::set<std::string> openAPIMethods;

  // A brace group of an API document's path key; each becomes "{}".
  core::Pattern PathTemplateSlot{R"(\{[^}]*\})"};

  // A site path mentioned in a work item's text (API tool picker).
  core::Pattern SitePathMention{R"((?:网页|草稿|物料|文档|工件)/[^\s,，、;；|]{0,60}?\.[A-Za-z0-9]{1,5}\b)"};

  // The order slot of a page (quotation guards): the value is group 1.
  core::Pattern OrderSlotAttr{R"(data-quarn-quotation-uuid\s*=\s*["']([^"']+)["'])"};
  // A bare ULID (quotation guards).
  core::Pattern BareULID{R"((?i)^[0-9A-HJKMNP-TV-Z]{26}$)"};

  // The PowerShell runner's deny table, in row order (31 rows).
  std::deque<psDenyRow> psDeny;
};

// The tables; built on the first call, the same value afterwards.
const Tables& tables();

// The package's start-up step: builds the tables now.
void Init();

// The lock of one outside executable (by its file name): runs of one
// program are serialised across the process. The map starts empty, grows
// with every new name and never shrinks; the reference lives for the
// process. Safe from any thread.
std::mutex& exeLock(std::string_view fileName);

}  // namespace tevako::kernel::tool
