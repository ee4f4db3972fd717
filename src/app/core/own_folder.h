#pragma once
// Checks of the folders and files Vantrel keeps its data in: a folder that
// belongs to another user is never used (nor made private: it is theirs),
// and a file is never reached through a symbolic link someone planted in
// its place.
#include <QString>

namespace vantrel {

// Why `folder` (an existing folder) is not the user's own: empty when it
// belongs to the user running Vantrel; otherwise a sentence naming the
// folder and its owner.
QString foreignFolderProblem(const QString& folder);

// True when `path` itself is a symbolic link (it is not followed).
bool isSymbolicLink(const QString& path);

// Opens `path` without following a symbolic link in its place (O_NOFOLLOW),
// with `flags` of open(2) and mode 0600 when it is created. The descriptor,
// or -1 with errno set (ELOOP for a link).
int openNoFollow(const QString& path, int flags);

} // namespace vantrel
