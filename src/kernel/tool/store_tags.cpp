#include "kernel/tool/store_tags.h"

#include "core/text.h"

namespace tevako::kernel::tool {

void tagStore(const Env* e, localfs::Store& store) {
  if (!e) return;
  if (!core::text::trim(e->TurnID).empty()) {
    store.TurnID = e->TurnID;
    store.RunID = e->TurnID;
    if (e->State) {
      store.SessionID = e->State->SessionID;
      store.WorkID = e->State->WorkID;
    }
  }
  // The armed item's tag goes on every step and version too, so that undoing
  // one item also restores the local files it changed.
  if (e->WorkProof.armed) store.ItemID = e->WorkProof.ItemID;
}

}  // namespace tevako::kernel::tool
