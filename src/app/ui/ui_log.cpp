#include "ui/ui_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcUi, "vantrel.ui")
} // namespace vantrel
