// What the resource operations of the site workspace share: the tests
// that classify a store path, the page's meta line, the titles of dropped
// pages and the answers of the drop and move calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cms/records.h"

namespace tevako::app {

// Every backslash made "/", then leading and trailing "/" trimmed.
std::string normPath(std::string_view path);

// Each test normalises its argument first.
bool isPagesDropDir(std::string_view path);  // "网页" or below it
bool isDocsDir(std::string_view path);       // "文档" or below it
bool isMaterialDir(std::string_view path);   // "物料" or below it
// A file directly or deeper in a documents folder: it holds a "/" and the
// part before its last "/" passes isDocsDir.
bool isDocsFile(std::string_view path);

// The last element of a normalised path.
std::string baseOf(std::string_view path);

// The page's meta line split at every ",", pieces trimmed, empty ones
// dropped; always a list (sent as [] when empty).
std::vector<std::string> splitMeta(std::string_view line);

// The page title of a dropped file: its base name less a final ".html",
// else less a final ".htm" (either in any letter case); else the base name.
std::string pageFileTitle(std::string_view path);

// The first page whose trimmed title equals the trimmed `title` exactly,
// skipping the page `ownUUID` (when not empty); none for an empty title.
std::optional<cms::PageItem> matchPageByTitle(const std::vector<cms::PageItem>& pages,
                                              std::string_view title, std::string_view ownUUID);

// Whether the trimmed `name` is not empty and equals the trimmed name of
// one of `docs` byte for byte.
bool docNameTaken(const std::vector<cms::DocumentItem>& docs, std::string_view name);

// The answer of DropToPages and of MoveResource: either a question
// (needOverwrite with the name it is about; nothing changed) or the path
// the file now has.
struct DropToPagesResult {
  bool needOverwrite = false;
  std::string name;
  std::string resource;
};
// {"needOverwrite":…,"name":…,"resource":…}
std::string toJson(const DropToPagesResult& r);

}  // namespace tevako::app
