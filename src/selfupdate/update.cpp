/*
 * Asks the centre for a newer release and installs it over the running one. Apply works as a chain
 * in which each step relies on the one before: download to the work folder, compare hashes and
 * size, unpack, compare versions, stage the known files, install, start the new program. Up to the
 * install step, writing stays inside the work folder, so an earlier failure leaves the installed
 * files as they were. The version read from the run folder at the start serves as the question to
 * the centre, the lower bound for the package and the name of the backup.
 */
#include "selfupdate/update.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "httpx/url.h"
#include "rundir/rundir.h"
#include "selfupdate/internal/install.h"
#include "selfupdate/internal/package.h"
#include "selfupdate/internal/program.h"
#include "selfupdate/version.h"

namespace tevako::selfupdate {

namespace fs = std::filesystem;

namespace {

// The files taken from a package, in the order they are staged.
constexpr const char* kPayloadNames[] = {
    "tevako", "tevako.exe", "VERSION", "icon.png", "icon-unread.png", "icon.ico", "icon-unread.ico",
    "运行说明.txt", "center.json.example",
};

std::string lowerTrimmed(std::string_view s) { return core::text::lowerAscii(core::text::trim(s)); }

// The package is program code that will be run: it only comes over a
// connection that cannot be tampered with, or from this machine.
core::Status requireSecureCenter(const std::string& baseURL) {
  auto u = httpx::parseUrl(baseURL);
  // An address that does not parse is refused like one with the wrong scheme; plain http passes
  // for a loopback host only.
  if (u.ok() && (u->scheme == "https" || (u->scheme == "http" && httpx::isLoopbackHost(u->host)))) {
    return core::okStatus();
  }
  return core::Error(fmt::format("中心地址须使用 https（本机地址除外），无法下载安装包: {}", httpx::redactedURL(baseURL)));
}

// The package file being downloaded: bytes past `cap` end the download.
class PackageFile {
 public:
  // Takes over `fd`, which is closed by close() or else by the destructor.
  PackageFile(int fd, int64_t cap) : fd_(fd), cap_(cap) {}
  ~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  core::Status write(std::string_view chunk) {
    // written_ never exceeds cap_, so the subtraction cannot go negative, and comparing this way
    // avoids an overflowing sum. With a cap of 100 and 90 written, a chunk of 10 is accepted and
    // one of 11 is refused whole.
    if (static_cast<int64_t>(chunk.size()) > cap_ - written_) {
      return core::Error(fmt::format("安装包超过 {} 字节", cap_));
    }
    if (int err = core::writeAll(fd_, chunk)) return core::osError("writing package.zip", err);
    written_ += static_cast<int64_t>(chunk.size());
    return core::okStatus();
  }
  core::Status close(const std::string& path) {
    int rc = ::close(fd_);
    // Cleared whatever close returned, so the destructor does not close the number again.
    fd_ = -1;
    if (rc != 0) return core::osError(fmt::format("closing {}", path), errno);
    return core::okStatus();
  }
  int64_t written() const { return written_; }

 private:
  int fd_;
  int64_t cap_;
  int64_t written_ = 0;
};

}  // namespace

core::json::OrderedJson CheckResult::toJson() const {
  core::json::OrderedJson j;
  j["currentVersion"] = currentVersion;
  j["hasUpdate"] = hasUpdate;
  j["latestVersion"] = latestVersion;
  j["filename"] = filename;
  j["packageHash"] = packageHash;
  j["sizeBytes"] = sizeBytes;
  return j;
}

core::Status Check(const core::Context& ctx, const quib::Client& client, CheckResult& out) {
  // Starting from an empty result means a failure leaves no old answer behind: without a local
  // version all fields are at their defaults, and after a failed request only currentVersion is
  // filled.
  out = CheckResult{};
  TEVAKO_ASSIGN_OR_RETURN(out.currentVersion, ReadLocal());
  TEVAKO_ASSIGN_OR_RETURN(quib::ReleaseCheck answer, client.CheckRelease(ctx, out.currentVersion));
  out.hasUpdate = answer.HasUpdate;
  out.latestVersion = answer.LatestVersion;
  out.filename = answer.Filename;
  out.packageHash = answer.PackageHash;
  out.sizeBytes = answer.SizeBytes;
  return core::okStatus();
}

core::Status Apply(const core::Context& ctx, const quib::Client& client, std::string_view requested,
                   std::string& installed) {
  return internal::applyAs(ctx, client, requested, internal::exeBaseName(), installed);
}

namespace internal {

core::Status applyAs(const core::Context& ctx, const quib::Client& client, std::string_view requested,
                     const std::string& exeName, std::string& installed) {
  installed.clear();
  TEVAKO_ASSIGN_OR_RETURN(const std::string root, rundir::Root());
  // Comes first among the checks because a folder without the program file has nothing to replace;
  // no request is sent and no work folder is touched.
  if (!canApplyIn(root)) return core::Error("当前不是发行包运行目录，无法就地升级（请使用解压后的发行包）");
  TEVAKO_RETURN_IF_ERROR(requireSecureCenter(client.BaseURL));
  TEVAKO_ASSIGN_OR_RETURN(const std::string current, ReadFile(core::path::join(root, kVersionFile)));

  // Each install starts from an empty work folder, so nothing of an earlier
  // attempt can end up in this one.
  TEVAKO_ASSIGN_OR_RETURN(const std::string work, rundir::Cache({"update"}));
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec) return core::osError(fmt::format("removing {}", work), ec);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(work));

  const std::string zipPath = core::path::join(work, "package.zip");
  // Until PackageFile takes over this descriptor further down, each early return has to close it
  // by hand.
  TEVAKO_ASSIGN_OR_RETURN(int fd, core::openCloexec(zipPath, O_WRONLY | O_CREAT | O_TRUNC, core::kModeFile));
  const std::string want(core::text::trim(requested));
  if (!want.empty() && !ValidVersion(want)) {
    ::close(fd);
    return core::Error(fmt::format("目标版本号非法: {}", want));
  }

  // The hash that the download declares travels with the bytes it vouches
  // for; the release check's own answer is a second, separate word on what
  // the package must be.
  auto checked = client.CheckRelease(ctx, current);
  if (!checked.ok()) {
    ::close(fd);
    return checked.error().wrap("核对安装包信息失败: ");
  }
  // An empty request means the latest version. A named one must equal the latest, because the hash
  // in the answer belongs to that package alone; asking for an older release therefore ends here,
  // as does an answer without a hash.
  const std::string target = want.empty() ? checked->LatestVersion : want;
  const std::string expectedHash = lowerTrimmed(checked->PackageHash);
  if (target.empty() || target != checked->LatestVersion || expectedHash.empty()) {
    ::close(fd);
    return core::Error("更新检查未给出该安装包的校验信息，已取消");
  }
  // 0 stands for "size not given": the general limit then caps the download and the size
  // comparison below is skipped.
  const int64_t expectedSize = checked->SizeBytes > 0 ? checked->SizeBytes : 0;

  PackageFile file(fd, expectedSize > 0 ? expectedSize : kMaxPackageBytes);
  // The writer refers to `file`, which must outlive the download call; an error from write() is
  // how an oversized package is refused.
  quib::Writer writer = [&file](std::string_view chunk) { return file.write(chunk); };
  auto declared = want.empty() ? client.DownloadReleaseLatest(ctx, writer)
                               : client.DownloadReleaseVersion(ctx, want, writer);
  if (!declared.ok()) return declared.error().wrap("下载安装包失败: ");
  // Closed before hashing, so that a write error reported only at close ends the install, and the
  // hash is taken from the finished file.
  TEVAKO_RETURN_IF_ERROR(file.close(zipPath));

  TEVAKO_ASSIGN_OR_RETURN(const std::string sum, fileSHA256(zipPath));
  const std::string declaredHash = lowerTrimmed(*declared);
  if (declaredHash.empty()) return core::Error("下载响应缺少 X-Package-SHA256");
  // The file's own hash has to match both the one sent with the download and the one from the
  // release check; agreement with one of them is not enough.
  if (declaredHash != sum) {
    return core::Error(fmt::format("安装包校验失败：本地 {} 与响应头 {} 不一致", sum, declaredHash));
  }
  if (expectedHash != sum) {
    return core::Error(fmt::format("安装包校验失败：本地 {} 与更新检查 {} 不一致", sum, expectedHash));
  }
  // write() already refuses a longer file, so this catches one shorter than announced.
  if (expectedSize > 0 && file.written() != expectedSize) {
    return core::Error(fmt::format("安装包大小 {} 与更新检查 {} 不一致", file.written(), expectedSize));
  }

  const std::string extract = core::path::join(work, "extract");
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(extract));
  TEVAKO_RETURN_IF_ERROR(unzipSafe(zipPath, extract));
  TEVAKO_ASSIGN_OR_RETURN(const std::string packageRoot, findPackageRoot(extract));
  // The version inside the package decides from here on, not the one the centre named.
  auto packaged = ReadFile(core::path::join(packageRoot, kVersionFile));
  if (!packaged.ok()) return packaged.error().wrap("安装包内 ");
  const std::string version = *packaged;
  if (!want.empty() && version != want) {
    return core::Error(fmt::format("安装包版本 {} 与请求 {} 不一致", version, want));
  }
  // Versions have a fixed width: text order is time order.
  if (!(version > current)) {
    // An equal version ends here too, so the installed release is neither reinstalled nor
    // downgraded.
    return core::Error(fmt::format("安装包版本 {} 不高于本机 {}，已取消", version, current));
  }

  const std::string staging = core::path::join(work, "staging");
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(staging));
  for (const char* name : kPayloadNames) {
    auto copied = copyFile(core::path::join(packageRoot, name), core::path::join(staging, name));
    // A package need not contain every listed name, so a missing file is passed over; any other
    // copy error ends the install. The program itself is required by the next check.
    if (!copied.ok() && !copied.error().is(core::kFileNotFound)) return copied;
  }
  const std::string stagedProgram = core::path::join(staging, kProgramName);
  if (!core::present(stagedProgram)) {
    return core::Error(fmt::format("安装包缺少本平台可执行文件 {}", kProgramName));
  }
  // The new program takes the name of the running one. If that is "tevako-a", the staged "tevako"
  // is renamed to it, so the install replaces the file that was started instead of adding a second
  // program beside it.
  const std::string stagedExe = core::path::join(staging, exeName);
  if (exeName != kProgramName && ::rename(stagedProgram.c_str(), stagedExe.c_str()) != 0) {
    return core::osError(fmt::format("renaming {} to {}", stagedProgram, exeName), errno);
  }
  // The copy kept the mode from unpacking, which lacks the execute bits when the archive did not
  // mark them.
  if (::chmod(stagedExe.c_str(), 0755) != 0) return core::osError(fmt::format("setting the mode of {}", stagedExe), errno);

  // First step that changes installed files; installStaged rolls back by itself on failure, so its
  // error can be returned directly.
  TEVAKO_RETURN_IF_ERROR(installStaged(root, staging, current, exeName));
  // Set before the restart is tried: if starting fails, the caller gets an error together with the
  // version that is now in place.
  installed = version;
  if (auto started = startDetached(core::path::join(root, exeName), root); !started.ok()) {
    return started.error().wrap("新版本已装好，但自动重启失败（请手动再开一次）: ");
  }
  return core::okStatus();
}

}  // namespace internal

}  // namespace tevako::selfupdate
