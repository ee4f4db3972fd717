#include "core/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/own_folder.h"

namespace vantrel {

namespace {

constexpr qint64 kRotateBytes = qint64(1) << 20;

struct LogState {
    QMutex mutex;
    QString path;
    QFile file;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState& state()
{
    static LogState s;
    return s;
}

const char* typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// Opens the log for appending without following a symbolic link in its
// place, and makes it owner-only through the open file. Empty, or why not.
QString openFile(LogState& s)
{
    s.file.setFileName(s.path);
#ifdef Q_OS_UNIX
    const int fd = openNoFollow(s.path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return QStringLiteral("%1 is a symbolic link, which Vantrel does not follow")
                .arg(QDir::toNativeSeparators(s.path));
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(s.path), QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(s.path));
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (!s.file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(s.path), s.file.errorString());
    }
#else
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(s.path), s.file.errorString());
    s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    return QString();
}

void writeToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.file.isOpen()) return;
    if (s.file.size() > kRotateBytes) {
        s.file.close();
        const QString older = s.path + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(s.path, older);
        const QString problem = openFile(s);
        if (!problem.isEmpty()) {
            const QByteArray line = "Vantrel: the log file cannot be opened again (" + problem.toLocal8Bit()
                + "); messages go to standard error only.\n";
            std::fputs(line.constData(), stderr);
            return;
        }
    }
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' + typeName(type)
        + ' ' + (context.category ? context.category : "default") + ": " + message.toUtf8() + '\n';
    s.file.write(line);
    s.file.flush();
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    writeToFile(type, context, message);
    QtMessageHandler previous = state().previous;
    if (previous) previous(type, context, message);
}

} // namespace

bool installLogFile(const QString& folder, QString* problem)
{
    auto refuse = [problem](const QString& why) {
        if (problem) *problem = why;
        return false;
    };
    if (folder.isEmpty()) return refuse(QStringLiteral("no data folder"));
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return refuse(QStringLiteral("%1 cannot be made").arg(QDir::toNativeSeparators(folder)));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString foreign = foreignFolderProblem(folder);
    if (!foreign.isEmpty()) return refuse(foreign);
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.file.isOpen()) s.file.close();
        s.path = QDir(folder).filePath(QStringLiteral("vantrel.log"));
        const QString failed = openFile(s);
        if (!failed.isEmpty()) {
            s.path.clear();
            return refuse(failed);
        }
    }
    if (!s.installed) {
        s.previous = qInstallMessageHandler(handler);
        s.installed = true;
    }
    return true;
}

void removeLogFile()
{
    LogState& s = state();
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.installed = false;
        s.previous = nullptr;
    }
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.path.clear();
}

QString logFilePath()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

QString somethingWentWrong(const QString& detail)
{
    QString text = QStringLiteral("Something went wrong");
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    const QString log = logFilePath();
    if (!log.isEmpty()) text += QStringLiteral(". The details are in the log: %1").arg(QDir::toNativeSeparators(log));
    return text;
}

} // namespace vantrel
