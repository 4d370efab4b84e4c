// Safe assertions of the process helpers: the check is reported with its
// expression, module and line through the safe-assertion facility, and the
// caller carries on with its fallback.
#pragma once

#include "core/common/safe_assert.h"

#define LINEX_ASSERT(module, condition)                                                \
  do {                                                                                 \
    if (!(condition)) (void)::Common::SafeAssertFailed(#condition, module, __LINE__);  \
  } while (0)
