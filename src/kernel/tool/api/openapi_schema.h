// Typing of request bodies against the CMS's API documents.
//
// The model writes every value as a string. Where the request-body schema of
// an operation says a field is a number, an integer or a boolean, a string
// that reads as one is replaced by a real JSON number or boolean before the
// request is sent. Nothing else of the documents is used: no validation, no
// required fields, no enums. Typing never fails a request: whatever goes
// wrong leaves the body exactly as it was.
//
// The documents are the embedded "openapi/*.openapi.yaml" files, decoded once
// per process on first use (`loadOpenAPI`).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tevako::kernel::tool::api {

struct oaSchema;
// Schemas are immutable once decoded; a merged schema (allOf) shares the
// property and item schemas of the document it was made from, so children
// are held shared.
using oaSchemaPtr = std::shared_ptr<const oaSchema>;

// One schema, with only the keys that typing reads.
struct oaSchema {
  // How "type" was written.
  enum class TypeForm {
    Unset,  // absent or null
    Text,   // a string
    List,   // a list
    Other,  // any other value (a number, a boolean, a map)
  };

  std::string Ref;  // "$ref"; empty when absent
  TypeForm Form = TypeForm::Unset;
  std::string Type;  // the string, when Form is Text
  // The elements of the list, when Form is List: a string element as its
  // text, any other element (null included) as nullopt.
  std::vector<std::optional<std::string>> TypeList;
  std::map<std::string, oaSchemaPtr> Properties;  // a value may be null
  oaSchemaPtr Items;                               // null when absent
  std::vector<oaSchemaPtr> AllOf;                  // an element may be null

  // The type when it is a string; for a list its first string element other
  // than "null"; otherwise "".
  std::string typeName() const;
};

// The media types of a request body: content type → schema (may be null).
using oaContent = std::map<std::string, oaSchemaPtr>;

// An operation's request body, or a named one of the components.
struct oaRequestBody {
  std::string Ref;  // "$ref"; empty when absent
  oaContent Content;
};

// One operation: only its request body is read.
struct oaOperation {
  std::optional<oaRequestBody> RequestBody;
};

// One decoded document.
struct oaDoc {
  // path → lower-cased method key → the operation, or nullopt when that
  // operation did not decode (it is then left out of the typing table).
  // Keys that are not HTTP methods (summaries, shared parameters) are not
  // kept.
  std::map<std::string, std::map<std::string, std::optional<oaOperation>>> Paths;
  struct {
    std::map<std::string, oaSchemaPtr> Schemas;
    std::map<std::string, oaRequestBody> RequestBodies;
  } Components;

  // The JSON schema of a request body: a "$ref" names one of the
  // components' request bodies (its own content is then not read); of the
  // content, the first type whose name contains "json" and has a schema.
  // Null when there is none (no body, a form-only body, a dangling name).
  oaSchemaPtr requestSchema(const std::optional<oaRequestBody>& body) const;
  // `s` with its "$ref" chain followed while depth (counting each hop) is
  // at most 15, and an "allOf" merged into one schema (members resolved at
  // depth + 1; the first member type fills an unset type, later members'
  // properties overwrite earlier ones). Null when a reference names no
  // schema. A schema still holding a "$ref" after the hop limit comes back
  // as it is.
  oaSchemaPtr resolve(oaSchemaPtr s, int depth) const;
  // Types `v` in place against `s` at nesting `depth` (above 32 nothing
  // changes). Returns true when anything changed. Only strings change:
  // into numbers for "number" and "integer" (the cleaned literal kept) and
  // into booleans for "boolean".
  bool coerce(core::json::Value& v, const oaSchemaPtr& s, int depth) const;
};

// Decodes one YAML document. Fails when the text is not YAML or a key that
// typing reads has the wrong shape (e.g. "paths" that is a list).
core::Result<oaDoc> decodeDoc(std::string_view yaml);

// One entry of the typing table: the document the operation came from and
// its JSON request-body schema (null when it has none).
struct oaBody {
  std::shared_ptr<const oaDoc> doc;  // shared by every entry of the document
  oaSchemaPtr schema;
};

// Operation key (`oaKey`) → body.
using oaTable = std::map<std::string, oaBody>;

// A document to put into a table: its name and its YAML text.
struct oaSource {
  std::string_view name;
  std::string_view yaml;
};

// Builds a table from `docs` in the given order. A document that does not
// decode is skipped; an entry of a later document replaces one of an
// earlier document with the same key.
oaTable buildTable(std::span<const oaSource> docs);

// The table of the embedded documents, built on the first call (once per
// process, safe for concurrent first callers) and read-only afterwards.
const oaTable& loadOpenAPI();

// The trimmed method in upper case, a blank, and the trimmed path with each
// "{…}" group written "{}": ("put", "/pages/{uuid}") and ("PUT",
// "/pages/{0}") give the same key.
std::string oaKey(std::string_view method, std::string_view path);

// The text trimmed, with every "¥", "￥", "元", ",", "，" and blank removed;
// nullopt unless the result is non-empty and reads as a 64-bit floating
// point number (which does not make it a JSON number: "+5", ".5" and "inf"
// read, and a body holding one is left untyped).
std::optional<std::string> numberText(std::string_view text);

// The JSON body `text` typed for the operation (method, path template), or
// `text` itself, byte for byte, when there is no schema, the text is not
// JSON, nothing changed, or a typed number is no JSON literal. Typed bodies
// are written compact with members in sorted key order.
std::string coerceRawBody(const oaTable& table, std::string_view method, std::string_view path,
                          std::string_view text);
std::string coerceRawBody(std::string_view method, std::string_view path, std::string_view text);

// The form fields as a typed JSON object (untyped fields stay strings), or
// "" when there are no fields, no schema, or nothing was typed — the caller
// then sends the fields as they are.
std::string coerceFormBody(const oaTable& table, std::string_view method, std::string_view path,
                           const std::map<std::string, std::string>& fields);
std::string coerceFormBody(std::string_view method, std::string_view path,
                           const std::map<std::string, std::string>& fields);

}  // namespace tevako::kernel::tool::api
