#pragma once
// The log a user can find: every message the app logs is also written to
// vantrel.log in the data folder (owner-only; past 1 MiB it moves to
// vantrel.log.1, replacing the one before), then passed on to the handler
// that was installed before (standard error). Messages never carry secrets;
// the file holds exactly what standard error does.
#include <QString>

namespace vantrel {

// Starts writing the log into `folder` (made owner-only when missing).
// False, and nothing changed, when the file cannot be opened, when it is a
// symbolic link (never followed, nor made owner-only) or when the folder
// belongs to another user; `problem` then says which.
bool installLogFile(const QString& folder, QString* problem = nullptr);
// Stops writing it and restores the handler before.
void removeLogFile();
// The log file being written; empty when there is none.
QString logFilePath();
// "Something went wrong" with `detail` and where the log is.
QString somethingWentWrong(const QString& detail = QString());

} // namespace vantrel
