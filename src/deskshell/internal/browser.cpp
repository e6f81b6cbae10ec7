#include "deskshell/internal/browser.h"

#include "core/process.h"
#include "core/text.h"
#include "deskshell/shell.h"

namespace tevako::deskshell::internal {

bool browserURL(std::string_view url) {
  // Only web addresses: a file path, a "file:" URL or a desktop entry
  // handed to the desktop's opener would run or open local things the page
  // never should.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = core::text::lowerAscii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  bool web = scheme == "http" || scheme == "https";
  if (web) {
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return false;
  } else if (scheme != "mailto" || rest.empty()) {
    return false;
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

core::Status openInBrowser(std::string_view url) {
  if (!browserURL(url)) return core::Error(kErrBadURL);
  return core::startProcess(core::ProcessOptions{.argv = {"xdg-open", std::string(url)}});
}

}  // namespace tevako::deskshell::internal
