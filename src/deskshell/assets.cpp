/*
 * Holds the page's files as a read-only tree and works out which file a request names and what
 * type it has. A tree is either a prefix into the table compiled into the program or a map of
 * owned strings, and lookups branch on that. assetPath yields relative names without a leading
 * slash, the form that find expects. Each tree is filled before an Assets takes it, and copies
 * then share it unchanged.
 */
#include "deskshell/assets.h"

#include <algorithm>
#include <vector>

#include "core/embedded.h"
#include "core/text.h"

namespace tevako::deskshell {

struct Assets::Tree {
  // Owned files, for trees made at run time.
  std::map<std::string, std::string, std::less<>> owned;
  // Views into the embedded table (sorted by name), for the program's page.
  std::string prefix;  // "<folder>/"
  // True makes find read the embedded table through prefix; false makes it read owned.
  bool embedded = false;
};

// Even the empty object gets a tree, because find dereferences tree_ without a null check.
Assets::Assets() : tree_(std::make_shared<Tree>()) {}

core::Result<Assets> Assets::embedded(std::string_view folder) {
  auto tree = std::make_shared<Tree>();
  tree->embedded = true;
  tree->prefix = std::string(folder) + "/";
  auto all = core::embedded::all();
  // Names with a common prefix lie together in a sorted table, so the first name not below "dist/"
  // settles whether the folder has files. The slash keeps "dist2/app.js" from counting as part of
  // "dist".
  auto it = std::lower_bound(all.begin(), all.end(), tree->prefix,
                             [](const core::embedded::File& f, const std::string& p) { return f.name < p; });
  if (folder.empty() || it == all.end() || !it->name.starts_with(tree->prefix)) {
    return core::Error(kErrNoAssets, std::string(kErrNoAssets.text) + ": " + std::string(folder));
  }
  Assets a;
  a.tree_ = std::move(tree);
  return a;
}

Assets Assets::fromFiles(std::map<std::string, std::string> files) {
  auto tree = std::make_shared<Tree>();
  for (auto& [name, data] : files) tree->owned.emplace(name, std::move(data));
  Assets a;
  a.tree_ = std::move(tree);
  return a;
}

std::optional<std::string_view> Assets::find(std::string_view path) const {
  if (tree_->embedded) return core::embedded::find(tree_->prefix + std::string(path));
  auto it = tree_->owned.find(path);
  if (it == tree_->owned.end()) return std::nullopt;
  return std::string_view(it->second);
}

namespace {

struct MimeRow {
  std::string_view ext;
  std::string_view type;
};

// The types a page needs; what is not here is served as bytes.
constexpr MimeRow kMime[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"},
    {"yaml", "application/yaml; charset=utf-8"},
    {"yml", "application/yaml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"pdf", "application/pdf"},
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string mimeType(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the text after the last dot of the last segment counts: "js/App.MIN.JS" gives "js",
    // while "v1.2/readme" has no dot in its name and is served as bytes.
    std::string ext = core::text::lowerAscii(name.substr(dot + 1));
    for (const auto& row : kMime) {
      if (row.ext == ext) return std::string(row.type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> assetPath(std::string_view urlPath) {
  std::string decoded;
  decoded.reserve(urlPath.size());
  for (size_t i = 0; i < urlPath.size(); ++i) {
    if (urlPath[i] != '%') {
      decoded += urlPath[i];
      continue;
    }
    // A cut-off "%4" or a character that is no hex digit leaves lo at -1, so the one test below
    // covers both digits.
    int hi = i + 2 < urlPath.size() ? hexValue(urlPath[i + 1]) : -1;
    int lo = hi >= 0 ? hexValue(urlPath[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    decoded += c;
    i += 2;
  }
  // Resolve the parts as a browser would; ".." at the root stays at the root.
  std::vector<std::string_view> parts;
  // Splitting comes after decoding, so "%2F" acts as a separator and "%2e%2e" as "..". The parts
  // are views into decoded, which must not change from here on.
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  // This looks at decoded because the resolved parts no longer show a trailing "/", "/." or "/..":
  // "/a/b/.." leaves only "a" but means "a/index.html", while "/a/b" stays "a/b".
  bool folder = parts.empty() || decoded.ends_with('/') || decoded.ends_with("/.") ||
                decoded.ends_with("/..") || decoded == "." || decoded == "..";
  if (folder) out += out.empty() ? "index.html" : "/index.html";
  return out;
}

}  // namespace tevako::deskshell
