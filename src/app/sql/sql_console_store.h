#pragma once
// What the SQL consoles keep in the data folder, readable by its owner only:
// the text of each console of a project exactly as typed (it is the user's
// script), and the history of the statements run (project, time, duration,
// outcome), with typed passwords masked, and the consoles' settings.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <vector>

#include "core/creds.h"

namespace vantrel {

struct SQLHistoryEntry {
    QString project;
    QDateTime time;
    qint64 durationMs = 0;
    // "OK", "Cancelled", or the server's message.
    QString outcome;
    QString statement; // passwords masked
};

class SQLConsoleStore {
public:
    // The folder of the app's data (VANTREL_DATA_DIR when set).
    static QString dataFolder();
    // The store under `folder` (a folder of its own in the data folder by default).
    explicit SQLConsoleStore(QString folder = defaultFolder());
    static QString defaultFolder();

    // The text of console `number` (from 1) of the project; empty when none was kept.
    QString consoleText(const SQLCreds& project, int number) const;
    // Keeps the text exactly as typed. Throws std::runtime_error naming the
    // file when it cannot be written.
    void saveConsoleText(const SQLCreds& project, int number, const QString& text) const;
    QString consoleFile(const SQLCreds& project, int number) const;

    // Adds an entry (its statement masked here). Throws like saveConsoleText.
    void addHistory(SQLHistoryEntry entry) const;
    // The entries, newest first, whose statement, project or outcome holds
    // `search` (all when it is empty); at most `limit`.
    std::vector<SQLHistoryEntry> history(const QString& search = {}, int limit = 500) const;
    QString historyFile() const;

    // How long a statement may hear nothing from the server before the
    // console looks into it, for every console of this data folder: the
    // default when none was set or the file does not hold a usable value.
    static constexpr std::chrono::seconds kDefaultSilenceLimit{60};
    static constexpr std::chrono::seconds kMinSilenceLimit{1};
    static constexpr std::chrono::seconds kMaxSilenceLimit{24 * 3600};
    std::chrono::seconds silenceLimit() const;
    // Throws std::invalid_argument out of [kMinSilenceLimit, kMaxSilenceLimit],
    // and like saveConsoleText when it cannot be written.
    void setSilenceLimit(std::chrono::seconds limit) const;
    QString settingsFile() const;

    // The name used for a project in the history: "name (user@host:port/database)".
    static QString projectLabel(const SQLCreds& project);

private:
    QString folder_;
};

} // namespace vantrel
