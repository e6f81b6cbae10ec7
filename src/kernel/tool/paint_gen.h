// The image model of the turn, as the Env's Painter hook gives it.
#pragma once

#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The generator and model name from the Painter hook; none and an empty
// name when the Env is null, the hook is unset or it gives no generator.
PainterPick paintGen(const Env* e);

}  // namespace tevako::kernel::tool
