// Back-office modules: short lower-case names ("page", "nav", "quoteitem")
// that group the functions of the API catalogue. Capabilities offer API
// functions by module, inference reads the modules a work item names, the
// api agent's tools are picked by module, and the tool search looks in the
// named modules first.
//
// Pure functions of the catalogues and the text; safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool::capability {

// The module a function path belongs to: the first of these that the path
// contains decides — "/quotation-items" quoteitem, "/quotations" quotation,
// "/adtracking", "/fulfillment", "/knowledge", "/analytics" (their own
// names), "/pages" page, "/site/nav" nav, "/site/" site, "/materials"
// material, "/orders" order, "/users" user, "/admins" admin, "/roles" role,
// "/permissions" perm; else the path's first segment, "other" when empty.
std::string moduleOfPath(std::string_view path);

// The module of a catalogue function: the module the tool catalogue gives
// its row, or, for a row the tool catalogue does not know, moduleOfPath.
std::string apiModuleOf(const apiFn& row);

// Module → its functions' names, in API catalogue order, each once.
// Built on every call.
std::map<std::string, std::vector<std::string>> apiToolsByModule();

// The key-word test, also the test of capability aliases. The key is
// trimmed; an empty key never hits. A key holding a Han character hits when
// the text contains it (case-sensitive). Any other key hits, ignoring case,
// only as a whole word: no ASCII lower-case letter, digit or "_" right
// before or after the occurrence ("page" hits "edit page." and "页面page",
// not "pages" or "savepage").
bool moduleKeyHit(std::string_view text, std::string_view key);
// The same with `lowered` = core::text::lower(text), for a caller that tests
// many keys against one text.
bool moduleKeyHit(std::string_view text, std::string_view lowered, std::string_view key);

// The modules a text names, in key-word table order, each once. For each
// row the row's negation words are first replaced by a blank in the text.
std::vector<std::string> apiModulesOf(std::string_view text);

// The text that a work item's modules are read from: the text and every
// target that does not look like a file (work::looksFileTarget), joined by
// blanks, with every site path mention ("网页/报价.html") blanked out, so a
// file name never names a module.
std::string apiModuleText(std::string_view text, const std::vector<std::string>& targets);

// The order in which wanted modules are served when several are named;
// modules not in it come after, in byte order.
std::span<const std::string_view> modulePriority();

// The modules served when a text names none.
std::span<const std::string_view> defaultModules();

}  // namespace tevako::kernel::tool::capability
