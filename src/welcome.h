// The welcome window (and its settings mode).
#pragma once

#include "result.h"

namespace quorel {

Result<int> run_welcome(bool settings);

}  // namespace quorel
