/*
 * Sorts back-office functions into modules and finds the modules a text speaks of. On the
 * catalogue side, apiToolsByModule groups function names by apiModuleOf, which falls back to the
 * path table. On the text side, apiModuleText prepares a work item's words and apiModulesOf runs
 * the key-word rows over them, with moduleKeyHit judging each key. The two sides meet only through
 * the module names, so both must spell them alike.
 */
#include "kernel/tool/capability/modules.h"

#include <algorithm>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/catalog/module_words.h"
#include "kernel/text/strings.h"
#include "kernel/tool/tables.h"
#include "kernel/work/capability.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::capability {

namespace {

// Tested in this order: "/quotation-items" must win over "/quotations",
// "/fulfillment" over "/orders" (a retry of fulfilment lives under an
// order), "/site/nav" over "/site/", "/users" over "/roles" (a role's users).
constexpr std::pair<std::string_view, std::string_view> kPathModules[] = {
    {"/quotation-items", "quoteitem"},
    {"/quotations", "quotation"},
    {"/adtracking", "adtracking"},
    {"/fulfillment", "fulfillment"},
    {"/knowledge", "knowledge"},
    {"/analytics", "analytics"},
    {"/pages", "page"},
    {"/site/nav", "nav"},
    {"/site/", "site"},
    {"/materials", "material"},
    {"/orders", "order"},
    {"/users", "user"},
    {"/admins", "admin"},
    {"/roles", "role"},
    {"/permissions", "perm"},
};

// A wanted module missing here, such as "admin" from the path table, is not lost: pickModuleTools
// sorts it in behind these.
constexpr std::string_view kPriority[] = {"quoteitem", "quotation", "page",      "nav",  "site", "order", "fulfillment",
                                          "analytics", "adtracking", "knowledge", "user", "role", "perm",  "material"};

// The order here does not reach the picked tools, because pickModuleTools puts them in kPriority
// order: quotation, page, nav, site.
constexpr std::string_view kDefault[] = {"page", "quotation", "nav", "site"};

}  // namespace

std::string moduleOfPath(std::string_view path) {
  for (const auto& [part, module] : kPathModules) {
    if (path.find(part) != std::string_view::npos) return std::string(module);
  }
  std::string_view p = path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // Without a further slash find gives npos and substr keeps the whole rest: "/health/" yields
  // "health", while "//" leaves nothing and yields "other".
  std::string_view first = p.substr(0, p.find('/'));
  return first.empty() ? "other" : std::string(first);
}

std::string apiModuleOf(const apiFn& row) {
  // The family test keeps a tool of another family with the same name from lending its group.
  if (const catalog::Tool* t = catalog::Find(row.Name); t && t->family == catalog::Family::kAPI && !t->group.empty()) {
    return std::string(t->group);
  }
  return moduleOfPath(row.Path);
}

std::map<std::string, std::vector<std::string>> apiToolsByModule() {
  std::map<std::string, std::vector<std::string>> out;
  for (const apiFn& row : apiCatalog()) {
    std::vector<std::string>& names = out[apiModuleOf(row)];
    if (std::find(names.begin(), names.end(), row.Name) == names.end()) names.push_back(row.Name);
  }
  return out;
}

bool moduleKeyHit(std::string_view text, std::string_view key) {
  return moduleKeyHit(text, core::text::lower(text), key);
}

bool moduleKeyHit(std::string_view text, std::string_view lowered, std::string_view key) {
  key = core::text::trim(key);
  if (key.empty()) return false;
  // This branch needs the text in its original case, so a key mixing Han and Latin letters must
  // match exactly.
  if (core::text::containsHan(key)) return text.find(key) != std::string_view::npos;
  return work::tokenContains(lowered, key);
}

std::vector<std::string> apiModulesOf(std::string_view text) {
  std::vector<std::string> out;
  for (const catalog::ModuleWords& row : catalog::ModuleKeywords()) {
    // Each row works on a fresh copy, since words negated for one row may still be keys of the
    // next. The blank keeps the words on both sides of a removed one from joining into a new key.
    std::string t(text);
    for (std::string_view neg : row.negations) t = kernel::text::replaceAll(t, neg, " ");
    // Lowered after the replacement, because moduleKeyHit expects both forms to come from the same
    // text.
    const std::string lowered = core::text::lower(t);
    const bool hit = std::any_of(row.keys.begin(), row.keys.end(),
                                 [&](std::string_view key) { return moduleKeyHit(t, lowered, key); });
    if (!hit) continue;
    for (std::string_view m : row.modules) {
      if (std::find(out.begin(), out.end(), m) == out.end()) out.emplace_back(m);
    }
  }
  return out;
}

std::string apiModuleText(std::string_view text, const std::vector<std::string>& targets) {
  std::vector<std::string> parts{std::string(text)};
  for (const std::string& t : targets) {
    if (!work::looksFileTarget(t)) parts.push_back(t);
  }
  // Blanking runs after the join, so it covers path mentions in the kept targets as well as in the
  // text.
  return core::replaceAll(tables().SitePathMention, kernel::text::join(parts, " "), " ");
}

std::span<const std::string_view> modulePriority() { return kPriority; }

std::span<const std::string_view> defaultModules() { return kDefault; }

}  // namespace tevako::kernel::tool::capability
