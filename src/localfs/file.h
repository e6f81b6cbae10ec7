// One site file as read, and the image preview that goes with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::localfs {

// A file as Read returns it. Version and Versions are left empty by Read;
// the caller fills them from the file versions.
struct File {
  std::string Resource;  // the path exactly as the caller gave it
  std::string UUID;      // from the page meta, else empty
  std::string Title;     // from the page meta, else empty
  std::string Path;      // from the page meta, else empty
  std::string Content;   // the file's bytes
  std::vector<std::string> Meta;  // the page's meta entries, else none
  bool InNav = false;
  int64_t Version = 0;
  std::vector<int64_t> Versions;
  std::string Preview;    // a data URL of an image's bytes, else empty
  bool ReadOnly = false;  // the path or a folder above it is locked
};

// The JSON object the page receives: "resource", "uuid", "title", "path",
// "content", "meta", "inNav", "version", "versions", then "preview" and
// "readOnly" only when set. Never fails.
std::string toJson(const File& f);

// "data:" + MIME type + ";base64," + the bytes in standard Base64, for a
// name whose lower-cased extension is .png, .jpg, .jpeg, .gif, .webp, .bmp
// or .svg and bytes that are not empty; "" otherwise.
std::string ImageDataURL(std::string_view name, std::string_view bytes);

}  // namespace tevako::localfs
