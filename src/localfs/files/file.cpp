/*
 * Turns a file record into the JSON text for the page, and image bytes into a data URL chosen by
 * the name's extension alone. Both functions work only on their arguments and touch no disk; the
 * URL reaches the JSON only if a caller has stored it in Preview.
 */
#include "localfs/file.h"

#include "core/encoding.h"
#include "core/json.h"
#include "core/text.h"
#include "core/path.h"

namespace tevako::localfs {

std::string toJson(const File& f) {
  core::json::Writer w;
  w.beginObject();
  w.key("resource").string(f.Resource);
  w.key("uuid").string(f.UUID);
  w.key("title").string(f.Title);
  w.key("path").string(f.Path);
  w.key("content").string(f.Content);
  w.key("meta").beginArray();
  for (const std::string& m : f.Meta) w.string(m);
  w.endArray();
  w.key("inNav").boolean(f.InNav);
  w.key("version").number(f.Version);
  w.key("versions").beginArray();
  for (int64_t v : f.Versions) w.number(v);
  w.endArray();
  if (!f.Preview.empty()) w.key("preview").string(f.Preview);
  if (f.ReadOnly) w.key("readOnly").boolean(true);
  w.endObject();
  return w.take();
}

// The bytes are not inspected, so the name decides the type: "a.JPG" holding the bytes "abc" gives
// "data:image/jpeg;base64,YWJj".
std::string ImageDataURL(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) return "";
  const std::string e = core::text::lowerAscii(core::path::ext(name));
  const char* type = nullptr;
  if (e == ".png") {
    type = "image/png";
  } else if (e == ".jpg" || e == ".jpeg") {
    type = "image/jpeg";
  } else if (e == ".gif") {
    type = "image/gif";
  } else if (e == ".webp") {
    type = "image/webp";
  } else if (e == ".bmp") {
    type = "image/bmp";
  } else if (e == ".svg") {
    type = "image/svg+xml";
  }
  // Still null when no extension matched, which callers see as an empty preview, not an error.
  if (!type) return "";
  return std::string("data:") + type + ";base64," + core::base64Encode(bytes, core::Base64::kStd);
}

}  // namespace tevako::localfs
