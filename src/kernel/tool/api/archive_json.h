// How the archive, the snapshots and undo read the CMS's replies: the
// object a reply wraps, the list it carries, the uuids in it, and the
// bodies cut from it.
//
// Values are parsed into core::json::Json (object keys sorted) with every
// number as a 64-bit float, and written back compactly in that form: the
// archive files that undo replays keep one stable shape.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool::api {

using core::json::Json;

// The text parsed (trimmed), numbers as floats; none when it is not JSON.
std::optional<Json> parseReply(std::string_view text);
// Compact JSON with sorted keys.
std::string writeJSON(const Json& v);

// An object, or the innermost object reached through "data" members that
// are objects themselves; none for anything that is not an object.
std::optional<Json> asObject(const Json& v);
// asObject of the parsed text.
std::optional<Json> unwrapObject(std::string_view text);

// The navigation items of a reply: an object's "items" (whatever its type),
// else its "data" when that is an array, else the same search in "data",
// then in "nav"; none when nothing is found.
std::optional<Json> walkItems(const Json& v);
std::optional<Json> findItems(std::string_view text);

// The list a value holds: an array itself; for an object the first of
// "list", "items", "pages", "data" that holds a non-empty list.
std::vector<Json> findList(const Json& v);
// The elements of the text's list, each written back as JSON text.
std::vector<std::string> unwrapList(std::string_view text);

// An object holding only the first of `keys` that `object` has with a value
// that is neither null nor ""; "" when none.
std::string pickJSON(const Json& object, std::initializer_list<std::string_view> keys);
// An object of every one of `keys` with such a value; "{}" when none.
std::string pickKeys(const Json& object, std::initializer_list<std::string_view> keys);

// The "content" of a body that is a JSON object of strings; "" otherwise.
std::string pageHTML(std::string_view body);

// A number read from a value: a number itself; a string trimmed whose start
// reads as a decimal number (what follows it is ignored, "12.50元" → 12.5);
// none for anything else.
std::optional<double> jsonFloat(const Json& v);

// Every non-empty string "uuid" of every object in the text, depth first
// (an object's own before those inside it); none for text that is not JSON.
std::vector<std::string> uuidsIn(std::string_view text);

// One knowledge-base document of a listing, and the archive file that holds
// its bytes.
struct docRef {
  std::string UUID;
  std::string Name;
  std::string File;
};
// The listed objects with a non-empty string "uuid"; the name is the first
// non-blank string of "name", "filename", "file_name", "original_name",
// "title", trimmed.
std::vector<docRef> listDocs(std::string_view reply);
// Those whose name equals `name` ignoring case.
std::vector<docRef> sameNameDocs(const std::vector<docRef>& docs, std::string_view name);

// The uuids a creating write made: batchquotations → its "list";
// batchquoteitems → the results that did not exist before; any other name
// beginning "create" → the first uuid of the reply; otherwise none.
std::vector<std::string> createdUUIDs(std::string_view name, std::string_view reply);
// The "uuid" strings of the object elements of the reply's `key` array
// (looked for in the reply object, then in its "data").
std::vector<std::string> uuidListField(std::string_view reply, std::string_view key);
// The uuids of the "results" that are not marked "existed": true (the
// result's "uuid", else that of its "item").
std::vector<std::string> newBatchQuoteItemUUIDs(std::string_view reply);

// What a request writes: its JSON when not blank; else its path when it has
// no body fields; else the body fields as a JSON object.
std::string requestText(const APIRequest& request);
// The resource of a step: the first argument, trimmed, for a row with a
// path slot; "" otherwise.
std::string stepResource(const std::vector<std::string>& args, const apiFn& row);

}  // namespace tevako::kernel::tool::api
