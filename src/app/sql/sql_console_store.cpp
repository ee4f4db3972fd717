#include "sql/sql_console_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <stdexcept>

#include "sql/sql_statement_splitter.h"

namespace vantrel {

namespace {

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// History beyond this size is cut to its newer half.
constexpr qint64 kHistoryLimitBytes = 4 * 1024 * 1024;

[[noreturn]] void cannotWrite(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

void makeOwnerOnlyFolder(const QString& folder)
{
    if (!QDir().mkpath(folder)) cannotWrite(folder, QStringLiteral("the folder cannot be created"));
    QFile::setPermissions(folder, kOwnerOnlyFolder);
    // The data folder above it is private too.
    QFile::setPermissions(QFileInfo(folder).absolutePath(), kOwnerOnlyFolder);
}

// Writes the whole file: a new one renamed over the old.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    makeOwnerOnlyFolder(QFileInfo(path).absolutePath());
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(temporary);
        cannotWrite(path, reason);
    }
    file.close();
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        cannotWrite(path, QStringLiteral("the file cannot be replaced"));
    }
}

QString projectKey(const SQLCreds& project)
{
    const QByteArray identity = (project.name + QLatin1Char('\n') + project.userName + QLatin1Char('@') + project.host
        + QLatin1Char(':') + QString::number(project.port) + QLatin1Char('/') + project.databaseName)
                                    .toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(24));
}

} // namespace

QString SQLConsoleStore::dataFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_DATA_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SQLConsoleStore::defaultFolder()
{
    return dataFolder() + QStringLiteral("/sql-consoles");
}

SQLConsoleStore::SQLConsoleStore(QString folder) : folder_(std::move(folder))
{ }

QString SQLConsoleStore::projectLabel(const SQLCreds& project)
{
    return QStringLiteral("%1 (%2@%3:%4/%5)")
        .arg(project.name, project.userName, project.host, QString::number(project.port), project.databaseName);
}

QString SQLConsoleStore::consoleFile(const SQLCreds& project, int number) const
{
    return folder_ + QLatin1Char('/') + projectKey(project) + QLatin1Char('-') + QString::number(number)
        + QStringLiteral(".sql");
}

QString SQLConsoleStore::consoleText(const SQLCreds& project, int number) const
{
    QFile file(consoleFile(project, number));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void SQLConsoleStore::saveConsoleText(const SQLCreds& project, int number, const QString& text) const
{
    writeWhole(consoleFile(project, number), text.toUtf8());
}

QString SQLConsoleStore::historyFile() const
{
    return folder_ + QStringLiteral("/history.jsonl");
}

void SQLConsoleStore::addHistory(SQLHistoryEntry entry) const
{
    QJsonObject record;
    record.insert(QStringLiteral("project"), entry.project);
    record.insert(QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("durationMs"), entry.durationMs);
    record.insert(QStringLiteral("outcome"), maskSQLSecrets(entry.outcome));
    record.insert(QStringLiteral("statement"), maskSQLSecrets(entry.statement));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';

    const QString path = historyFile();
    makeOwnerOnlyFolder(folder_);
    if (QFileInfo(path).size() > kHistoryLimitBytes) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            QByteArray kept = old.readAll();
            kept = kept.mid(kept.indexOf('\n', kept.size() / 2) + 1);
            old.close();
            writeWhole(path, kept);
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnlyFile) || file.write(line) != line.size()
        || !file.flush())
        cannotWrite(path, file.errorString());
    file.setPermissions(kOwnerOnlyFile);
}

std::vector<SQLHistoryEntry> SQLConsoleStore::history(const QString& search, int limit) const
{
    std::vector<SQLHistoryEntry> found;
    QFile file(historyFile());
    if (!file.open(QIODevice::ReadOnly)) return found;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend() && int(found.size()) < limit; ++line) {
        if (line->isEmpty()) continue;
        const QJsonObject record = QJsonDocument::fromJson(*line).object();
        if (record.isEmpty()) continue; // a damaged line is skipped, the rest stays readable
        SQLHistoryEntry entry;
        entry.project = record.value(QStringLiteral("project")).toString();
        entry.time = QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        entry.durationMs = record.value(QStringLiteral("durationMs")).toInteger();
        entry.outcome = record.value(QStringLiteral("outcome")).toString();
        entry.statement = record.value(QStringLiteral("statement")).toString();
        if (!search.isEmpty() && !entry.statement.contains(search, Qt::CaseInsensitive)
            && !entry.project.contains(search, Qt::CaseInsensitive)
            && !entry.outcome.contains(search, Qt::CaseInsensitive))
            continue;
        found.push_back(std::move(entry));
    }
    return found;
}

QString SQLConsoleStore::settingsFile() const
{
    return folder_ + QStringLiteral("/settings.json");
}

namespace {
const QString kSilenceLimitKey = QStringLiteral("silenceLimitSeconds");

QJsonObject readSettings(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

std::chrono::seconds SQLConsoleStore::silenceLimit() const
{
    const QJsonValue value = readSettings(settingsFile()).value(kSilenceLimitKey);
    const qint64 seconds = value.isDouble() ? value.toInteger(-1) : -1;
    if (seconds < kMinSilenceLimit.count() || seconds > kMaxSilenceLimit.count()) return kDefaultSilenceLimit;
    return std::chrono::seconds(seconds);
}

void SQLConsoleStore::setSilenceLimit(std::chrono::seconds limit) const
{
    if (limit < kMinSilenceLimit || limit > kMaxSilenceLimit)
        throw std::invalid_argument(QStringLiteral("The silence limit must be between %1 s and %2 s.")
                                        .arg(kMinSilenceLimit.count())
                                        .arg(kMaxSilenceLimit.count())
                                        .toStdString());
    // Other settings a newer version wrote stay as they are.
    QJsonObject settings = readSettings(settingsFile());
    settings.insert(kSilenceLimitKey, qint64(limit.count()));
    writeWhole(settingsFile(), QJsonDocument(settings).toJson());
}

} // namespace vantrel
