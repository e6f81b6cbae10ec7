// The blob store <site>/ops/<YYYY-MM>/blob/<sha256 hex> and its pointers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tevako::ops::internal {

// Contents longer than this go to the blob store.
inline constexpr size_t kMaxInline = 262144;

// The pointer text written in place of a content: "blob:" + hash + "\n".
std::string blobPointer(std::string_view hash);

// The hash named by `content` when, trimmed of white space, it is exactly
// "blob:" followed by 64 lower-case hexadecimal digits; else nullopt. No
// other text is a pointer, so a pointer can only name a file inside the
// blob store.
std::optional<std::string> parseBlobPointer(std::string_view content);

// The month of an archive folder "ops/<YYYY-MM>/…", or "" when the folder
// does not start that way or the second segment is not a month name.
std::string monthFromArchive(std::string_view archiveDir);

}  // namespace tevako::ops::internal
