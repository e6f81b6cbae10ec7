// Secrets at rest: one random AES-256 key per run folder ("models.key") seals
// the model list ("models.bin") and every secret text field of the account
// files.
//
// Sealed value: "TVKO", the version byte "1", the nonce length as two
// big-endian bytes (12 when written), the nonce, then the AES-256-GCM
// ciphertext with its 16-byte tag; no additional data. A sealed text field
// is the standard Base64 (padded) text of a sealed value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "session/state.h"

namespace tevako::session {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;

// The run folder's key, read from "models.key" on every call under one
// process-wide lock and a file lock ("models.key.lock") that other
// processes on the same run folder take too. A missing key file is created
// exclusively (32 random bytes, mode 0600, never seen half written): when
// another process made one first, its key is the one returned. One found
// readable by others is made 0600.
// A key file of any other size is moved aside as
// "models.key.bad-<unix ns>" before a new key is written, so the secrets
// sealed with it are not lost for good. Any other read failure is returned
// and the file is left alone.
core::Result<std::string> loadOrCreateSealKey();

// Seals `plain` with a fresh nonce. Empty input fails (kErrEmptySeal).
inline constexpr core::ErrorKind kErrEmptySeal{"invalid argument: nothing to seal"};
core::Result<std::string> protect(std::string_view plain);

// Checks the layout and opens a sealed value. Errors, checked in this order:
// "模型密文太短" (under 7 bytes), "模型密文格式不对" (magic or version),
// "模型密文不完整" (nonce length 0 or the value cut short), then the key
// (created when missing), "nonce 长度不对: <n>", and the cipher's
// authentication error for a wrong key or altered bytes.
core::Result<std::string> unprotect(std::string_view sealed);

// "" stays ""; any other text becomes the Base64 text of protect(text).
// Sealing "" creates no key.
core::Result<std::string> ProtectField(std::string_view text);
// "" stays ""; the Base64 text of a sealed value ("TVKO1" after decoding) is
// opened (its errors returned); any other text is a plain value of an older
// file and is returned as it is.
core::Result<std::string> UnprotectField(std::string_view text);

// "models.bin" opened and decoded; a missing file is an error of kind
// core::kFileNotFound. A JSON null reads as an empty list.
core::Result<std::vector<LLM>> readModels();
// Seals `models` (compact JSON, [] when empty) into "models.bin", mode 0600,
// written atomically.
core::Status writeModels(const std::vector<LLM>& models);

}  // namespace tevako::session
