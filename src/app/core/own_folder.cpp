#include "core/own_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

QString foreignFolderProblem(const QString& folder)
{
#ifdef Q_OS_UNIX
    struct stat st { };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid == ::geteuid()) return QString();
    const struct passwd* owner = ::getpwuid(st.st_uid);
    const QString ownerName
        = owner ? QString::fromLocal8Bit(owner->pw_name) : QStringLiteral("user id %1").arg(quint64(st.st_uid));
    return QStringLiteral("The folder %1 belongs to another user (%2), so Vantrel does not keep its data there "
                          "and leaves the folder as it is. Start Vantrel with VANTREL_DATA_DIR set to a folder "
                          "of your own, or have the folder's owner remove it so that Vantrel can make its own.")
        .arg(QDir::toNativeSeparators(folder), ownerName);
#else
    Q_UNUSED(folder);
    return QString();
#endif
}

bool isSymbolicLink(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    return QFileInfo(path).isSymLink();
#endif
}

int openNoFollow(const QString& path, int flags)
{
#ifdef Q_OS_UNIX
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
#else
    Q_UNUSED(path);
    Q_UNUSED(flags);
    return -1;
#endif
}

} // namespace vantrel
