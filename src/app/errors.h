// The fixed errors of the application that callers test by identity.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::app {

// A site call without a site login (no origin or no token). Callers
// recognise it by identity, also when wrapped.
inline constexpr core::ErrorKind errNotLoggedIn{"尚未登录"};

// update was called from inside a change function.
inline constexpr core::ErrorKind errNestedUpdate{"会话状态正在修改，不能在修改里再次修改"};

// This run could not load the session files and could not keep copies of
// them either, so it stores no settings rather than overwrite them.
inline constexpr core::ErrorKind errSavesRefused{
    "会话文件读取失败且无法备份，本次运行不能保存设置（原文件保持不动）"};

// A fixed message of the shell that reaches the page as an error: its text
// is exactly `text`, so the page shows (and translates) it as it is.
inline core::Error errString(std::string_view text) { return core::Error(std::string(text)); }

}  // namespace tevako::app
