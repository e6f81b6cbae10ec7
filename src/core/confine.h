// Keeping file access inside a site folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::core {

// The one error of path confinement. Every operation that takes a site path
// returns it unchanged; test with err.is(kErrOutside).
inline constexpr ErrorKind kErrOutside{"不能读写当前站点以外的路径"};

// The absolute path that the site-relative path `rel` names in `folder`,
// with symbolic links resolved as far as the path exists: the one
// confinement that the site store, the ledger's capture and its restore all
// use, so that a check and the act it guards look at the same file.
//
// `rel` is cleaned first. Fails with kErrOutside when `folder` is blank, when
// either holds a NUL byte, when `rel` is empty, ".", rooted or leads out by
// "..", when the existing part of the path resolves (through a symbolic link)
// to somewhere outside the resolved folder, and when an existing part cannot
// be resolved (a dangling link could lead anywhere once its target is made).
// A path that does not exist yet comes back as its nearest existing ancestor,
// resolved, joined with the rest, so a writer creates it where the check
// looked.
Result<std::string> confine(std::string_view folder, std::string_view rel);

// True when the cleaned `path` is the cleaned `folder` or lies below it,
// compared lexically.
bool within(std::string_view folder, std::string_view path);

}  // namespace tevako::core
