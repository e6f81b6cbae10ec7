// The installed version of the program: a time stamp "YYYYMMDD.HHMMSS" kept
// in the file "VERSION" of the run folder (and of every release package).
//
// Versions have a fixed width, so comparing them as texts orders them by
// time; nothing here parses them into numbers.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::selfupdate {

// The name of the version file, in the run folder and in a package.
inline constexpr const char* kVersionFile = "VERSION";

// True when `text`, trimmed, is eight digits, a point and six digits.
bool ValidVersion(std::string_view text);

// The version held by the file at `path`, trimmed. Fails with
// "本机缺少 VERSION 文件（已查 <path>），请使用发行包运行后再检查更新" when
// nothing is there, with the read error itself for any other failure, and
// with "VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: <quoted content>"
// when the trimmed content is not a version.
core::Result<std::string> ReadFile(const std::string& path);

// ReadFile of "VERSION" in the run folder; a failure to find the run folder
// is returned as it is.
core::Result<std::string> ReadLocal();

}  // namespace tevako::selfupdate
