/*
 * Builds the store's errors that carry details: a mismatch with its cause, and a lock refusal with
 * advice and a typed payload.
 */
#include "localfs/errors.h"

#include "advise/advise.h"

namespace tevako::localfs {

core::Error errMismatch(std::string_view what) {
  return core::Error(kErrMismatch, std::string(kErrMismatch.text) + ": " + std::string(what));
}

core::Error lockedError(std::string rel, bool child) {
  std::string problem = "「" + rel + (child ? "」里面有上锁的内容，只能阅读，不能修改" : "」已上锁，只能阅读，不能修改");
  std::string text = advise::Text(problem, "改其它未上锁的路径，或请用户在资源树点开锁后再写。");
  // `rel` is moved only here, after the message has copied it.
  return core::Error::withPayload(kErrLocked, std::move(text), LockedError{std::move(rel), child});
}

}  // namespace tevako::localfs
