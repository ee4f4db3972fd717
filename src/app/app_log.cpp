#include "app_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcApp, "vantrel.app")
} // namespace vantrel
