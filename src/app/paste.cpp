// Pasted images and asset look-up by base name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/preview.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"

namespace tevako::app {

namespace {

// Creates `abs` with `bytes`, never replacing a file that is there: a name
// taken since it was chosen gives kErrTaken. A failed write leaves no file.
inline constexpr core::ErrorKind kErrTaken{"file exists"};

core::Status createNew(const std::string& abs, std::string_view bytes) {
  core::Status dirs = core::makeDirs(std::filesystem::path(abs).parent_path(), 0755);
  if (!dirs.ok()) return dirs;
  // O_EXCL makes the check for an existing file and the creation one step, so two pastes racing
  // for a name cannot both get it.
  int fd = ::open(abs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return core::Error(kErrTaken);
    return core::osError("open " + abs, errno);
  }
  int err = core::writeAll(fd, bytes);
  // close can report a write error that came late, so its result counts too, but the first error
  // is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(abs.c_str());
    return core::osError("write " + abs, err);
  }
  return {};
}

}  // namespace

// A store that cannot be opened gives an empty string rather than an error.
std::string App::FindAsset(const std::string& name) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return "";
  std::string found = store->FindByBase(name);
  (void)store->Close();
  return found;
}

// The data is decoded before the store is opened, so undecodable or empty data creates no folder.
core::Result<std::string> App::SavePastedImage(const std::string& fileName, const std::string& ext,
                                               const std::string& data) {
  std::string_view text = core::text::trim(data);
  // Strips the head of a data URL: "data:image/png;base64,AAAA" leaves "AAAA". Without "base64"
  // before the comma the text goes to the decoder whole.
  if (size_t comma = text.find(','); comma != std::string_view::npos) {
    if (core::text::lowerAscii(text.substr(0, comma)).find("base64") != std::string::npos) {
      text = text.substr(comma + 1);
    }
  }
  core::Result<std::string> bytes = core::base64Decode(text);
  if (!bytes.ok()) return bytes.error();
  if (bytes->empty()) return errString("没有图片内容");

  const std::string kind = pasteExt(ext, fileName);
  // Read once, so the generated name and the stamps of all attempts share one time.
  const core::SysTime now = seams_.clock->now();
  const std::string name = pasteFileName(fileName, kind, now);

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closer{store};

  if (core::Status made = store.Mkdir("", "草稿"); !made.ok()) return made.error();
  if (core::Status made = store.Mkdir("草稿", "粘贴"); !made.ok()) return made.error();

  // Two pastes of one name may race for the same free path; the loser
  // takes the next one.
  for (int attempt = 0;; ++attempt) {
    // Asked anew on each turn, so a file that won the last race is seen and another path chosen.
    core::Result<std::string> rel = uniquePaste(store, name, kind, now);
    if (!rel.ok()) return rel.error();
    if (core::Status guard = store.GuardWrite(*rel); !guard.ok()) return guard.error();
    core::Result<std::string> abs = store.Abs(*rel);
    if (!abs.ok()) return abs.error();
    core::Status written = createNew(*abs, *bytes);
    if (written.ok()) {
      emit("resources");
      return *rel;
    }
    // Only a taken name is tried again, and attempts count from 0: the ninth collision is returned
    // as the error.
    if (!written.error().is(kErrTaken) || attempt >= 8) return written.error();
  }
}

}  // namespace tevako::app
