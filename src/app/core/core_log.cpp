/*
 * Defines the log category that filter rules address as "vantrel.core".
 */
#include "core/core_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcCore, "vantrel.core")
} // namespace vantrel
