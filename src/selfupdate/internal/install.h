// Putting staged program files in place of the installed ones, with a
// backup of the replaced files and a roll-back when a step fails.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::selfupdate::internal {

// Installs every file directly in `staging` (folders are passed over) into
// `runDir` under its name, in name order:
//   1. each is copied to "<name>.new" beside its place;
//   2. the folder "backup/<oldVersion>" of `runDir` is made afresh;
//   3. per name, the installed file (when there is one) moves into that
//      backup folder, then "<name>.new" moves to "<name>"; the file named
//      `exeName` gets mode 0755.
// On success the backup folder keeps the replaced files. On failure no
// ".new" file is left: a failed copy or backup folder ends before anything
// installed was touched ("创建旧版备份目录失败: …"), and a failed move
// ("备份 <name> 到 <folder> 失败: …", "替换 <name> 失败: …") first moves
// every backed-up file back and removes the backup folder; new files whose
// name had no installed copy stay.
core::Status installStaged(const std::string& runDir, const std::string& staging, const std::string& oldVersion,
                           const std::string& exeName);

}  // namespace tevako::selfupdate::internal
