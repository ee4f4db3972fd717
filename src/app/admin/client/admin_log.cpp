#include "admin/client/admin_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcAdmin, "vantrel.admin")
} // namespace vantrel
