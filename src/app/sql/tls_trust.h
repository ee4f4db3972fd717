#pragma once
// The certificates a MySQL project's connections trust: the system's, and
// the CA file (a PEM bundle) the project names, for servers whose
// certificates come from a cloud's or a company's own CA.
#include <QString>
#include <optional>

#include "core/creds.h"

typedef struct st_mysql MYSQL;

namespace vantrel {

// Why `path` cannot be a project's CA file (unreadable, too large, no PEM
// certificate in it), in words for the form; none when it can.
std::optional<QString> caFileProblem(const QString& path);

// Sets the connection's trust from `creds`: with a CA file, that file and the
// system's certificate folder (the connector loads the system's default
// bundle only when it is given neither); without one, the system's
// defaults. False when the connector refused an option.
bool applyTrust(MYSQL* mysql, const SQLCreds& creds);

} // namespace vantrel
