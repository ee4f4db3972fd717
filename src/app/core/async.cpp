#include "core/async.h"

Q_LOGGING_CATEGORY(lcAsync, "vantrel.async")
