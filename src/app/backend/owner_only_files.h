#pragma once
// Small files of the data folder that only their owner may read: tokens, the
// signed-in user, the last records seen. Written whole (a new file renamed
// over the old), so a crash never leaves half a file.
#include <QByteArray>
#include <QString>
#include <optional>

namespace vantrel::ownerOnly {

// Creates the folder (and its parents) owner-only when missing. Throws
// BackendException naming the folder.
void makeFolder(const QString& folder);
// Throws BackendException naming the file.
void writeFile(const QString& path, const QByteArray& bytes);
// None when the file is missing or unreadable.
std::optional<QByteArray> readFile(const QString& path);

} // namespace vantrel::ownerOnly
