#include "ops/ids.h"
