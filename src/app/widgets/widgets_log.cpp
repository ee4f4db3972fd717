#include "widgets/widgets_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcWidgets, "vantrel.widgets")
} // namespace vantrel
