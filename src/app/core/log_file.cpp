#include "core/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtGlobal>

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

bool openFile(LogState& s)
{
    s.file.setFileName(s.path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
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
        if (!openFile(s)) return;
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

bool installLogFile(const QString& folder)
{
    if (folder.isEmpty()) return false;
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return false;
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.file.isOpen()) s.file.close();
        s.path = QDir(folder).filePath(QStringLiteral("vantrel.log"));
        if (!openFile(s)) {
            s.path.clear();
            return false;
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
