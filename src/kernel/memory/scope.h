// The scope of a memory: the area of the site it is about. A scope is
// "page:<name>页" (a page named in words), "path:<path>" (a site file), a
// topic word ("price", "style", "contact", "nav", "tech", "publish", "site"
// — the whole site, which weighs nothing) or any other word a user wrote as
// a scope. Recall weighs rows of the query's scope up and rows of another
// page or path down; corrections reach only rows of a compatible scope.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tevako::kernel::memory {

struct WrittenScope {
  std::string scope;  // canonical; "" when none is written
  std::string rest;   // the text without the scope, trimmed
  bool operator==(const WrittenScope&) const = default;
};
// The scope written at the start of the trimmed text: "[报价] …", "【page:首页】…"
// or "scope:"/"domain:"/"标签:" (either colon) followed by the scope and a
// blank. Without one (or with an empty one in brackets) no scope and the
// whole trimmed text as rest.
WrittenScope extractScope(std::string_view text);
// Trimmed and lower-cased; "page:x" gets "页" appended when it lacks it,
// "path:" paths get "/" for "\", and the aliases map to their topic word
// ("报价" → "price", "menu" → "nav", "全局" → "site", …).
std::string canonicalizeScope(std::string_view text);
// An empty scope is compatible with everything; others when their canonical
// forms are equal.
bool scopesCompatible(std::string_view a, std::string_view b);
// The written scope; else the page or path of the text's first site target;
// else its topic; else "style", "price", "contact" or "tech" by keywords;
// else "site". Never empty.
std::string inferScope(std::string_view text);
// "quote", "copy", "nav" or "publish" by keywords, or "".
std::string memoryDomain(std::string_view text);
// The recall score weighed by scope: ×1.25 for compatible scopes, ×0.7 for
// two different pages or paths, unchanged when either is empty or "site" or
// otherwise.
double applyScopeWeight(std::string_view queryScope, std::string_view rowScope, double score);

}  // namespace tevako::kernel::memory
