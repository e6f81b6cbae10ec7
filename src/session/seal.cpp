#include "session/seal.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/json.h"
#include "rundir/rundir.h"

namespace tevako::session {

namespace {

constexpr std::string_view kMagic = "TVKO";
constexpr char kVersion = '1';
constexpr size_t kHeader = 7;  // magic, version, nonce length
constexpr size_t kTagSize = 16;

std::mutex keyMu;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

core::Error cipherError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  return core::Error(fmt::format("{}: {}", what, code ? buf : "失败"));
}

core::Result<std::string> runFolder() { return rundir::Ensure(); }

// An exclusive lock on "models.key.lock" beside the key, held for a scope.
// Every process on the run folder reads, makes and moves its key under it,
// so two programs started together agree on one key.
class KeyFileLock {
 public:
  static core::Result<KeyFileLock> take(const std::filesystem::path& dir) {
    std::filesystem::path path = dir / "models.key.lock";
    TEVAKO_ASSIGN_OR_RETURN(int fd, core::openCloexec(path, O_RDWR | O_CREAT | O_NOFOLLOW, core::kModeSecret));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::osError("locking " + path.string(), err);
    }
    return KeyFileLock(fd);
  }
  KeyFileLock(KeyFileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  KeyFileLock& operator=(KeyFileLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~KeyFileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  explicit KeyFileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Puts `key` at `path` only when nothing is there yet: written whole and
// synced under a temporary name first, then linked in (which fails when the
// name is taken), so no reader ever sees half a key. Returns the key that
// is at `path` afterwards: ours, or the one another writer put there first.
core::Result<std::string> createKeyExclusively(const std::filesystem::path& path, const std::string& key) {
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), core::unixNanos(core::systemClock().now()));
  TEVAKO_RETURN_IF_ERROR(core::writeFileSynced(tmp, key, core::kModeSecret));
  int linked = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return core::osError("creating " + path.string(), err);
  (void)core::syncDir(path.parent_path());
  if (linked == 0) return key;
  TEVAKO_ASSIGN_OR_RETURN(std::string winner, core::readFile(path));
  if (winner.size() != kKeySize) return core::Error(fmt::format("密钥 {} 的长度不对", path.string()));
  return winner;
}

}  // namespace

core::Result<std::string> loadOrCreateSealKey() {
  std::lock_guard lk(keyMu);
  TEVAKO_ASSIGN_OR_RETURN(std::string dir, runFolder());
  std::filesystem::path path = std::filesystem::path(dir) / "models.key";
  TEVAKO_ASSIGN_OR_RETURN(KeyFileLock held, KeyFileLock::take(dir));
  auto existing = core::readFile(path);
  if (existing.ok() && existing->size() == kKeySize) {
    // A key others may read (copied in, or left by an older version) seals
    // nothing: it is made owner-only before use. Should that fail, the key
    // still serves, since refusing it would lock every sealed secret away.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(path.c_str(), core::kModeSecret);
    return std::move(existing).value();
  }
  if (!existing.ok() && !existing.error().is(core::kFileNotFound)) return existing.error();
  if (existing.ok()) {
    // A key of the wrong size may still be what some sealed file was made
    // with (a damaged copy, a hand edit): keep it beside the new one.
    auto aside = path;
    aside += fmt::format(".bad-{}", core::unixNanos(core::systemClock().now()));
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) return core::Error(fmt::format("移开尺寸不对的密钥 {}: {}", path.string(), ec.message()));
  }
  TEVAKO_ASSIGN_OR_RETURN(std::string key, core::randomBytes(kKeySize));
  return createKeyExclusively(path, key);
}

core::Result<std::string> protect(std::string_view plain) {
  if (plain.empty()) return core::Error(kErrEmptySeal);
  TEVAKO_ASSIGN_OR_RETURN(std::string key, loadOrCreateSealKey());
  TEVAKO_ASSIGN_OR_RETURN(std::string nonce, core::randomBytes(kNonceSize));
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return cipherError("AES-GCM");
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1) return cipherError("AES-GCM");
  std::string out;
  out.reserve(kHeader + kNonceSize + plain.size() + kTagSize);
  out += kMagic;
  out += kVersion;
  out += static_cast<char>((kNonceSize >> 8) & 0xff);
  out += static_cast<char>(kNonceSize & 0xff);
  out += nonce;
  size_t at = out.size();
  out.resize(at + plain.size() + kTagSize);
  int len = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  if (EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return cipherError("AES-GCM");
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) != 1) return cipherError("AES-GCM");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + len + fin) != 1)
    return cipherError("AES-GCM");
  out.resize(at + static_cast<size_t>(len + fin) + kTagSize);
  return out;
}

core::Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.size() < kHeader) return core::Error("模型密文太短");
  if (sealed.substr(0, 4) != kMagic || sealed[4] != kVersion) return core::Error("模型密文格式不对");
  size_t n = (static_cast<unsigned char>(sealed[5]) << 8) | static_cast<unsigned char>(sealed[6]);
  if (n == 0 || sealed.size() < kHeader + n) return core::Error("模型密文不完整");
  TEVAKO_ASSIGN_OR_RETURN(std::string key, loadOrCreateSealKey());
  if (n != kNonceSize) return core::Error(fmt::format("nonce 长度不对: {}", n));
  std::string_view nonce = sealed.substr(kHeader, n);
  std::string_view body = sealed.substr(kHeader + n);
  if (body.size() < kTagSize) return core::Error("cipher: message authentication failed");
  std::string_view cipher = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return cipherError("AES-GCM");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1)
    return cipherError("AES-GCM");
  std::string plain(cipher.size(), '\0');
  int len = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) != 1)
    return cipherError("AES-GCM");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
    return cipherError("AES-GCM");
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    ERR_clear_error();
    return core::Error("cipher: message authentication failed");
  }
  plain.resize(static_cast<size_t>(len + fin));
  return plain;
}

core::Result<std::string> ProtectField(std::string_view text) {
  if (text.empty()) return std::string();
  TEVAKO_ASSIGN_OR_RETURN(std::string sealed, protect(text));
  return core::base64Encode(sealed, core::Base64::kStd);
}

core::Result<std::string> UnprotectField(std::string_view text) {
  if (text.empty()) return std::string();
  auto raw = core::base64Decode(text, core::Base64::kStd);
  if (!raw.ok() || raw->size() < kHeader || raw->substr(0, 4) != kMagic || (*raw)[4] != kVersion)
    return std::string(text);
  return unprotect(*raw);
}

core::Result<std::vector<LLM>> readModels() {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, ModelsPath());
  TEVAKO_ASSIGN_OR_RETURN(std::string sealed, core::readFile(path));
  TEVAKO_ASSIGN_OR_RETURN(std::string plain, unprotect(sealed));
  TEVAKO_ASSIGN_OR_RETURN(auto j, core::json::parse(plain));
  return llmsFromJson(j);
}

core::Status writeModels(const std::vector<LLM>& models) {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, ModelsPath());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(std::filesystem::path(path).parent_path()));
  TEVAKO_ASSIGN_OR_RETURN(std::string sealed, protect(llmsToJson(models)));
  return core::writeFileAtomic(path, sealed, core::kModeSecret);
}

}  // namespace tevako::session
