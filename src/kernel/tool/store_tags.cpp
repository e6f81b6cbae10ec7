#include "kernel/tool/store_tags.h"

#include "core/text.h"

namespace tevako::kernel::tool {

void tagStore(const Env* e, localfs::Store& store) {
  if (!e || core::text::trim(e->TurnID).empty()) return;
  store.TurnID = e->TurnID;
  store.RunID = e->TurnID;
  if (e->State) {
    store.SessionID = e->State->SessionID;
    store.WorkID = e->State->WorkID;
  }
  if (e->WorkProof.armed) store.ItemID = e->WorkProof.ItemID;
}

}  // namespace tevako::kernel::tool
