// Opening a release package: its hash, unpacking it without letting any
// entry out of the destination, finding the folder that holds the program,
// and copying its files.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace tevako::selfupdate::internal {

// Unpacking stops with an error once the entries' contents add up to more
// than this, whatever sizes the archive declares.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{4} << 30;

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
// pieces; a read error names the path.
core::Result<std::string> fileSHA256(const std::string& path);

// Unpacks the zip file `zipPath` into the folder `dest` (made when missing).
// Entries are taken in the archive's order; an entry whose cleaned name is
// "." or begins with "..", or that would land outside `dest`, is skipped, and
// so is a symbolic link. Folders are made with mode 0755; files get 0755 when
// the archive marks any execute bit and 0644 otherwise. Fails with
// "安装包不是有效 zip" for a file libzip cannot open, with
// "安装包解压后超过 <n> 字节" past kMaxUnpackedBytes, and with the error of
// any step; files written before a failure stay.
core::Status unzipSafe(const std::string& zipPath, const std::string& dest);

// True when `folder` holds "VERSION" and at least one of "tevako" and
// "tevako.exe".
bool hasProgramPayload(const std::string& folder);

// `folder` when it holds the payload, else the first of its immediate
// subfolders in name order that does; else fails with
// "解压后未找到 VERSION 与可执行文件（tevako / tevako.exe）".
core::Result<std::string> findPackageRoot(const std::string& folder);

// Copies the file `src` to `dst` (parent folders made with mode 0755,
// `dst` created or truncated), then gives `dst` the permission bits of
// `src`. A missing source is of kind core::kFileNotFound; a failed close
// of `dst` is an error.
core::Status copyFile(const std::string& src, const std::string& dst);

}  // namespace tevako::selfupdate::internal
