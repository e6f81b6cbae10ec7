#include "support/test_ca.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/temp_dir.h"

namespace tevako::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Stops with the step that failed and OpenSSL's own reason, so a broken
// OpenSSL set-up reads as such rather than as a TLS failure later on.
[[noreturn]] void fail(std::string_view step) {
  std::string msg = "test CA: " + std::string(step);
  if (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  throw std::runtime_error(msg);
}

void check(int ok, std::string_view step) {
  if (ok != 1) fail(step);
}

PkeyPtr newKey() {
  // P-256 keeps generation to a millisecond or so, cheap enough per process.
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("generating an EC P-256 key");
  return key;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `key` named `commonName`, signed by `issuerKey` on behalf
// of `issuer` (null for a self-signed one).
X509Ptr newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                const std::vector<Extension>& extensions) {
  X509Ptr cert(X509_new());
  if (!cert) fail("allocating a certificate");
  check(X509_set_version(cert.get(), X509_VERSION_3), "setting the version");

  // Random serials keep the certificates of different processes apart.
  BnPtr serial(BN_new());
  if (!serial) fail("allocating a serial");
  check(BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "drawing a serial");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) fail("setting the serial");

  // An hour of slack before now tolerates clocks a little apart.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60)) fail("setting notBefore");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 60 * 60)) fail("setting notAfter");
  check(X509_set_pubkey(cert.get(), key), "setting the public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("tevako tests"), -1, -1, 0),
        "naming the organisation");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "naming the subject");
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name),
        "naming the issuer");

  // The issuer is the certificate itself when self-signed, so the subject key
  // identifier must come before any authority key identifier refers to it.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const Extension& e : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
    if (!ext) fail(std::string("making extension ") + OBJ_nid2sn(e.nid) + "=" + e.value);
    int added = X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    check(added, "adding an extension");
  }

  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) fail("signing the certificate");
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("writing a certificate as PEM");
  return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("writing a private key as PEM");
  return bioText(bio.get());
}

// The key file is created 0600 from the start so it is never readable by
// others, not even for a moment before a chmod.
void writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("test CA: creating " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw std::runtime_error("test CA: writing " + path.string() + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0)
    throw std::runtime_error("test CA: closing " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

TestCa makeTestCa(const std::filesystem::path& dir) {
  PkeyPtr caKey = newKey();
  X509Ptr caCert = newCert(caKey.get(), "tevako test CA", nullptr, caKey.get(),
                           {
                               {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"},
                           });

  PkeyPtr serverKey = newKey();
  X509Ptr serverCert = newCert(serverKey.get(), "localhost", caCert.get(), caKey.get(),
                               {
                                   {NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   {NID_subject_key_identifier, "hash"},
                                   {NID_authority_key_identifier, "keyid:always"},
                               });

  TestCa ca;
  ca.caCertPath = dir / "ca.pem";
  ca.caCertPem = certPem(caCert.get());
  ca.serverCertPath = dir / "server.pem";
  ca.serverCertPem = certPem(serverCert.get());
  ca.serverKeyPath = dir / "server-key.pem";
  writeFile(ca.caCertPath, ca.caCertPem, 0644);
  writeFile(ca.serverCertPath, ca.serverCertPem, 0644);
  writeFile(ca.serverKeyPath, keyPem(serverKey.get()), 0600);
  return ca;
}

const TestCa& testCa() {
  // Statics die in reverse order: the folder is removed after the record of
  // its files.
  static TempDir dir;
  static const TestCa ca = makeTestCa(dir.path());
  return ca;
}

}  // namespace tevako::testing
