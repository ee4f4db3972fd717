#pragma once
// The log category of the MySQL library. Never log a password, a private key, a
// token or the bytes of a key file through it, not even at debug level.
#include <QLoggingCategory>

namespace vantrel {
Q_DECLARE_LOGGING_CATEGORY(lcSql)
} // namespace vantrel
