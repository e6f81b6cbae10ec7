// The page's files: a read-only tree of named byte strings that the window
// serves to its web view under its own URL scheme.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::deskshell {

// A missing embedded folder, or one with no files.
inline constexpr core::ErrorKind kErrNoAssets{"没有界面资源"};

class Assets {
 public:
  // An empty tree (every lookup misses).
  Assets();

  // The files compiled into the program under `folder` ("dist" for the
  // page), named by their path below it. Fails with kErrNoAssets naming the
  // folder when nothing is embedded there. The bytes live as long as the
  // program.
  static core::Result<Assets> embedded(std::string_view folder);
  // A tree of owned copies: relative path ("index.html", "js/app.js") →
  // bytes. For pages made at run time (tests, measurements).
  static Assets fromFiles(std::map<std::string, std::string> files);

  // The bytes of `path` (relative, "/"-separated, no leading "/"), or
  // nullopt. The view lives as long as this tree (or any copy of it).
  std::optional<std::string_view> find(std::string_view path) const;

 private:
  struct Tree;
  std::shared_ptr<const Tree> tree_;  // shared by copies; never changed once made
};

// The Content-Type of a file served by the page's scheme, by the extension
// of `path` (case-insensitive); texts carry "; charset=utf-8". Unknown
// extensions are "application/octet-stream".
std::string mimeType(std::string_view path);

// The file path that a request for `urlPath` (the path part of a URL, still
// percent-encoded, without query or fragment) names: decoded, "." and ".."
// resolved without ever leaving the root, repeated "/" collapsed, a folder
// (empty path or trailing "/") meaning its "index.html". Nullopt when the
// path cannot name a file (a bad escape or an encoded NUL).
std::optional<std::string> assetPath(std::string_view urlPath);

}  // namespace tevako::deskshell
