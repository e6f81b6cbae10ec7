// The catalogue of the CMS back-office functions offered to the agents, and
// the request that one call of such a function becomes.
//
// `apiCatalog` is one fixed, ordered table: the order is the order in which
// the functions are offered to the model and searched. The ten paged list
// rows are built by the package's start-up step (tables.h) through `paged`;
// the fixed rows sit around them. Rows are read by value; nothing writes the
// table after start-up.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/llm/tools.h"

namespace tevako::kernel::tool {

// One back-office function.
struct apiFn {
  std::string Name;    // lower-case ASCII letters, unique; looked up exactly
  std::string Method;  // "GET", "POST", "PUT" or "DELETE"
  std::string Path;    // template under the API root; "{0}" is the slot
  std::string Desc;    // what the model reads
  int Slot = 0;        // leading positional values that fill the slots
  std::vector<std::string> Query;  // query names of the values after the slots
  std::vector<std::string> Body;   // form-body names of the values after the slots
  std::map<std::string, std::string> Fixed;  // fixed query values, put in first
  bool Upload = false;  // the first value is a site file uploaded as the request
  bool Raw = false;     // the value after the slots is a whole JSON body
  std::vector<llm::ToolParam> Params;  // offered to the model, positional order
  int PageMax = 0;      // largest page size of a paged list; 0 otherwise

  friend bool operator==(const apiFn&, const apiFn&) = default;

  // The number of positional values the row consumes: Slot plus the query
  // and body names, plus one for an upload or a raw body.
  int needArgs() const;
};

// `row` made a paged list function: PageMax = `max`, "page" and "page_size"
// appended to its query names and as optional parameters with the texts the
// model reads about paging.
apiFn paged(int max, apiFn row);

// Number of rows of the catalogue.
inline constexpr size_t kAPICatalogRows = 76;

// The catalogue. Built by the start-up step on first use; the reference
// lives for the process.
const std::array<apiFn, kAPICatalogRows>& apiCatalog();

// The first row whose Name equals `name` exactly (case-sensitive), or null.
// A blank name finds nothing.
const apiFn* findAPI(std::string_view name);

// The row as a tool offered to a model: its Name, Desc and Params alone.
llm::ToolSpec apiToolSpec(const apiFn& row);

// One request for the ServerExec hook.
struct APIRequest {
  std::string Method;  // the row's method
  std::string Path;    // the template with every slot filled
  // Query parameters; absent when the row has no query names and no fixed
  // values.
  std::optional<std::map<std::string, std::string>> Query;
  // Form fields, sent as a JSON object of strings; absent when the row has
  // none or when they were typed into JSON.
  std::optional<std::map<std::string, std::string>> Body;
  std::string File;   // site-relative file to upload (upload rows)
  std::string JSON;   // a whole JSON body (raw rows, or a typed form body)
  bool Download = false;  // the reply is a file's raw bytes, not a JSON document

  friend bool operator==(const APIRequest&, const APIRequest&) = default;
};

}  // namespace tevako::kernel::tool
