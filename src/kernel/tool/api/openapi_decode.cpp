// Reading an API document from YAML into the few keys that typing uses.
//
// The shapes are checked the way a typed decoder checks them: a key that
// typing reads must hold the kind of node it expects (a map where a map is
// wanted, a scalar for "$ref"), or the whole document is refused; every
// other key is ignored, whatever it holds. An operation is decoded on its
// own, so one malformed operation costs only itself.
#include <string>

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/tool/api/openapi_schema.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::api {

namespace {

using core::Error;

// Schemas nest through "properties", "items" and "allOf"; a document nested
// deeper than this is refused rather than walked (YAML aliases can make a
// node its own descendant).
constexpr int kMaxDecodeDepth = 256;

struct Bad {
  std::string what;
};

// True when a plain (unquoted, untagged) scalar reads as something other
// than a string in YAML's core schema: null, a boolean or a number.
bool plainNonString(const YAML::Node& n) {
  if (n.Tag() != "?") return false;  // quoted ("!") or explicitly tagged
  static const core::Pattern kNonString{
      R"(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|)"
      R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|)"
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|)"
      R"([-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))"};
  return core::fullMatch(kNonString, n.Scalar());
}

bool isNull(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// A scalar read as a string ("" for null); fails on a map or a list.
std::string scalar(const YAML::Node& n, const char* key) {
  if (isNull(n)) return "";
  if (!n.IsScalar()) throw Bad{std::string(key) + " 不是文本"};
  return n.Scalar();
}

template <class Fn>
void eachEntry(const YAML::Node& n, const char* key, Fn fn) {
  if (isNull(n)) return;
  if (!n.IsMap()) throw Bad{std::string(key) + " 不是映射"};
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->first.IsScalar()) throw Bad{std::string(key) + " 的键不是文本"};
    fn(it->first.Scalar(), it->second);
  }
}

oaSchemaPtr schema(const YAML::Node& n, int depth) {
  if (isNull(n)) return nullptr;
  if (depth > kMaxDecodeDepth) throw Bad{"schema 嵌套过深"};
  if (!n.IsMap()) throw Bad{"schema 不是映射"};
  auto s = std::make_shared<oaSchema>();
  s->Ref = scalar(n["$ref"], "$ref");
  const YAML::Node type = n["type"];
  if (isNull(type)) {
    s->Form = oaSchema::TypeForm::Unset;
  } else if (type.IsScalar() && !plainNonString(type)) {
    s->Form = oaSchema::TypeForm::Text;
    s->Type = type.Scalar();
  } else if (type.IsSequence()) {
    s->Form = oaSchema::TypeForm::List;
    for (const auto& e : type) {
      if (e.IsScalar() && !plainNonString(e)) {
        s->TypeList.emplace_back(e.Scalar());
      } else {
        s->TypeList.emplace_back(std::nullopt);
      }
    }
  } else {
    s->Form = oaSchema::TypeForm::Other;
  }
  eachEntry(n["properties"], "properties",
            [&](const std::string& k, const YAML::Node& v) { s->Properties[k] = schema(v, depth + 1); });
  s->Items = schema(n["items"], depth + 1);
  const YAML::Node allOf = n["allOf"];
  if (!isNull(allOf)) {
    if (!allOf.IsSequence()) throw Bad{"allOf 不是列表"};
    for (const auto& e : allOf) s->AllOf.push_back(schema(e, depth + 1));
  }
  return s;
}

oaContent content(const YAML::Node& n) {
  oaContent out;
  eachEntry(n, "content", [&](const std::string& type, const YAML::Node& media) {
    if (!isNull(media) && !media.IsMap()) throw Bad{"content 的 " + type + " 不是映射"};
    out[type] = isNull(media) ? nullptr : schema(media["schema"], 0);
  });
  return out;
}

oaRequestBody requestBody(const YAML::Node& n) {
  if (!n.IsMap()) throw Bad{"requestBody 不是映射"};
  return oaRequestBody{scalar(n["$ref"], "$ref"), content(n["content"])};
}

std::optional<oaOperation> operation(const YAML::Node& n) {
  try {
    if (isNull(n)) return oaOperation{};
    if (!n.IsMap()) return std::nullopt;
    oaOperation op;
    const YAML::Node body = n["requestBody"];
    if (!isNull(body)) op.RequestBody = requestBody(body);
    return op;
  } catch (const Bad&) {
    return std::nullopt;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

core::Result<oaDoc> decodeDoc(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    oaDoc doc;
    if (isNull(root)) return doc;
    if (!root.IsMap()) return Error("API 文档不是映射");
    eachEntry(root["paths"], "paths", [&](const std::string& path, const YAML::Node& item) {
      auto& ops = doc.Paths[path];
      eachEntry(item, "paths 的条目", [&](const std::string& key, const YAML::Node& op) {
        std::string method = core::text::lowerAscii(key);
        if (!tables().openAPIMethods.contains(method)) return;
        ops[method] = operation(op);
      });
    });
    const YAML::Node components = root["components"];
    if (!isNull(components)) {
      if (!components.IsMap()) return Error("components 不是映射");
      eachEntry(components["schemas"], "schemas",
                [&](const std::string& name, const YAML::Node& s) { doc.Components.Schemas[name] = schema(s, 0); });
      eachEntry(components["requestBodies"], "requestBodies", [&](const std::string& name, const YAML::Node& b) {
        doc.Components.RequestBodies[name] = isNull(b) ? oaRequestBody{} : requestBody(b);
      });
    }
    return doc;
  } catch (const Bad& bad) {
    return Error("API 文档格式不符：" + bad.what);
  } catch (const YAML::Exception& e) {
    return Error(std::string("API 文档不是 YAML：") + e.what());
  }
}

}  // namespace tevako::kernel::tool::api
