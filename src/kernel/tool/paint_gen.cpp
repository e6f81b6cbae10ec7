/*
 * Asks the Env's hook for an image generator and discards incomplete picks.
 */
#include "kernel/tool/paint_gen.h"

namespace tevako::kernel::tool {

PainterPick paintGen(const Env* e) {
  if (!e || !e->Painter) return {};
  PainterPick pick = e->Painter();
  // Drops the model name too, so none is returned without a generator.
  if (!pick.Gen) return {};
  return pick;
}

}  // namespace tevako::kernel::tool
