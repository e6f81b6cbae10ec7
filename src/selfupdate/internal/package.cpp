/*
 * Handles a release package from archive to single files: hashing it, unpacking it, finding the
 * folder with the program and copying files out. Unpacking first decides per entry whether its
 * target may be written, and only then hands it to unpackFile, which shares one running byte total
 * across the whole archive. Hashing, unpacking and copying work through a buffer of fixed size, so
 * memory use does not grow with the file. Descriptors and library handles belong to small owner
 * types, so each early return releases them.
 */
#include "selfupdate/internal/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/files.h"
#include "core/path.h"

namespace tevako::selfupdate::internal {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 256 * 1024;

// The descriptor is closed with the scope unless it was handed to close()
// (whose error then counts).
class Fd {
 public:
  // Takes ownership of `fd`; copying is deleted because two owners would close the same number
  // twice.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close failed: the number may already belong to another open file, and the
    // destructor must not close it again.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive that is
  // only read.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A read of up to `n` bytes that retries EINTR; the count or -errno.
ssize_t readSome(int fd, char* buf, size_t n) {
  // Errors come back as negative numbers, so callers negate the result to get the errno value; 0
  // means the end of the file.
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

// The mode an unpacked file gets: what the archive says is only a hint, so
// nothing but "executable or not" is carried over.
unsigned maskedMode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return core::kModeFile;
  if (opsys != ZIP_OPSYS_UNIX) return core::kModeFile;
  // For Unix entries the upper 16 bits hold the file mode. With 0100755 the test against 0111
  // finds execute bits and gives the executable mode; with 0100644 it finds none and gives the
  // plain one.
  const unsigned mode = attributes >> 16;
  return (mode & 0111) != 0 ? core::kModeDir : core::kModeFile;
}

bool isSymlink(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// Writes one file entry to `target`, counting what it adds to `total`.
core::Status unpackFile(zip_t* z, zip_uint64_t index, const std::string& name, const std::string& target,
                        uint64_t& total) {
  // Archives need not list a folder before the files in it, so the parent is made here for each
  // file.
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(target)));
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(z, index, 0));
  if (!entry) return core::Error(fmt::format("解压 {} 失败: {}", name, zip_strerror(z)));
  const unsigned mode = maskedMode(z, index);
  // O_NOFOLLOW: nothing unpacked may write through a link, even one that
  // was there before.
  TEVAKO_ASSIGN_OR_RETURN(int raw, core::openCloexec(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode));
  Fd out(raw);
  // The mode given to open is narrowed by the umask and has no effect on a file that already
  // exists, so it is set again on the open descriptor.
  if (::fchmod(out.get(), mode) != 0) return core::osError(fmt::format("setting the mode of {}", target), errno);
  std::vector<char> buf(kChunk);
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
    if (n < 0) return core::Error(fmt::format("解压 {} 失败: {}", name, zip_file_strerror(entry.get())));
    if (n == 0) break;
    // Counts the bytes really produced, and checks them before they are written, so the chunk that
    // crosses the limit never reaches the disk. The total carries over from entry to entry.
    total += static_cast<uint64_t>(n);
    if (total > kMaxUnpackedBytes) return core::Error(fmt::format("安装包解压后超过 {} 字节", kMaxUnpackedBytes));
    if (int err = core::writeAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)))) {
      return core::osError(fmt::format("writing {}", target), err);
    }
  }
  // Closed by hand because some write errors show up only at close, and the destructor would drop
  // them.
  if (int err = out.close()) return core::osError(fmt::format("closing {}", target), err);
  return core::okStatus();
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

core::Result<std::string> fileSHA256(const std::string& path) {
  TEVAKO_ASSIGN_OR_RETURN(int raw, core::openCloexec(path, O_RDONLY));
  Fd in(raw);
  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return core::Error("SHA-256: cannot set up the digest");
  }
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = readSome(in.get(), buf.data(), buf.size());
    if (n < 0) return core::osError(fmt::format("reading {}", path), static_cast<int>(-n));
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n)) != 1) {
      return core::Error("SHA-256: digest update failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return core::Error("SHA-256: digest failed");
  std::string hex;
  hex.reserve(len * 2);
  // Two digits per byte with a leading zero, so the byte 10 becomes "0a" and the 32 bytes of the
  // digest give 64 characters.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

core::Status unzipSafe(const std::string& zipPath, const std::string& dest) {
  int openErr = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(zipPath.c_str(), ZIP_RDONLY, &openErr));
  if (!z) return core::Error("安装包不是有效 zip");
  const std::string root = core::path::clean(dest);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(root));
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return core::Error(fmt::format("读取安装包条目失败: {}", zip_strerror(z.get())));
    const std::string name(raw);
    // Cleaning comes before the tests so that a climb hidden inside a name shows at its start:
    // "a/../../b" becomes "../b" and is skipped. The test looks at the text alone, so a name such
    // as "..data" is skipped as well.
    const std::string clean = core::path::clean(name);
    if (clean == "." || core::path::startsWith(clean, "..")) continue;
    // An absolute name is joined under the destination like a relative one.
    const std::string target = core::path::join(root, clean);
    // The slash after the root matters: without it "/tmp/xy" would count as lying inside "/tmp/x".
    if (target != root && !core::path::startsWith(target, root + "/")) continue;
    if (isSymlink(z.get(), index)) continue;
    // The zip format marks a folder by a trailing slash, so the raw name is examined, not the
    // cleaned one.
    if (!name.empty() && name.back() == '/') {
      TEVAKO_RETURN_IF_ERROR(core::makeDirs(target));
      continue;
    }
    // A file entry cannot take the place of the destination folder itself.
    if (target == root) continue;
    TEVAKO_RETURN_IF_ERROR(unpackFile(z.get(), index, name, target, total));
  }
  return core::okStatus();
}

bool hasProgramPayload(const std::string& folder) {
  return isFile(core::path::join(folder, "VERSION")) &&
         (isFile(core::path::join(folder, "tevako")) || isFile(core::path::join(folder, "tevako.exe")));
}

core::Result<std::string> findPackageRoot(const std::string& folder) {
  if (hasProgramPayload(folder)) return folder;
  std::vector<std::string> subfolders;
  std::error_code ec;
  // A listing error ends the scan without being reported; subfolders found before it are still
  // tried, and the final error covers the case where none fits.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindErr;
    if (it->is_directory(kindErr) && !it->is_symlink(kindErr)) subfolders.push_back(it->path().filename());
  }
  // Directory order is not defined, so sorting makes the choice repeatable when several subfolders
  // qualify.
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& sub : subfolders) {
    std::string candidate = core::path::join(folder, sub);
    if (hasProgramPayload(candidate)) return candidate;
  }
  return core::Error("解压后未找到 VERSION 与可执行文件（tevako / tevako.exe）");
}

core::Status copyFile(const std::string& src, const std::string& dst) {
  TEVAKO_ASSIGN_OR_RETURN(int rawIn, core::openCloexec(src, O_RDONLY));
  Fd in(rawIn);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return core::osError(fmt::format("looking at {}", src), errno);
  // Opening a folder for reading succeeds, so it has to be refused here, before the target is
  // created or truncated.
  if (S_ISDIR(st.st_mode)) return core::osError(fmt::format("reading {}", src), EISDIR);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(dst)));
  TEVAKO_ASSIGN_OR_RETURN(int rawOut, core::openCloexec(dst, O_WRONLY | O_CREAT | O_TRUNC, core::kModeFile));
  Fd out(rawOut);
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = readSome(in.get(), buf.data(), buf.size());
    if (n < 0) return core::osError(fmt::format("reading {}", src), static_cast<int>(-n));
    if (n == 0) break;
    if (int err = core::writeAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)))) {
      return core::osError(fmt::format("writing {}", dst), err);
    }
  }
  if (int err = out.close()) return core::osError(fmt::format("closing {}", dst), err);
  // Done last, so that a source without write permission does not hinder the writing. The mask
  // drops the file type bits: 0100755 becomes 0755.
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) {
    return core::osError(fmt::format("setting the mode of {}", dst), errno);
  }
  return core::okStatus();
}

}  // namespace tevako::selfupdate::internal
