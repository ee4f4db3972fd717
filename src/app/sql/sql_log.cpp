#include "sql/sql_log.h"

namespace vantrel {
Q_LOGGING_CATEGORY(lcSql, "vantrel.sql")
} // namespace vantrel
