#include "backend/backend_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcBackend, "vantrel.backend")
} // namespace vantrel
