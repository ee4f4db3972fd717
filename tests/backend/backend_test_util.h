#pragma once
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include <QCoro/QCoroTask>

#include "support/await.h"

#include "backend/local_backend.h"
#include "support/test_support.h"

namespace vantrel::test {

inline std::unique_ptr<LocalBackend> openBackend(const QString& folder)
{
    auto backend = std::make_unique<LocalBackend>(folder);
    backend->setPollInterval(100);
    await(backend->open());
    return backend;
}

// Keeps what a live query delivered.
struct SnapshotRecorder {
    explicit SnapshotRecorder(LiveQuery* query)
    {
        QObject::connect(query, &LiveQuery::snapshot, query, [this](const std::vector<StoredDocument>& docs) {
            last = docs;
            ++count;
        });
        QObject::connect(query, &LiveQuery::failed, query, [this](const QString& message) { failure = message; });
    }
    bool waitForSize(size_t size, int ms = kDeadlineMs)
    {
        return waitFor([&] { return count > 0 && last.size() == size; }, ms);
    }
    std::vector<StoredDocument> last;
    int count = 0;
    QString failure;
};

// Every byte of every file below `folder`.
inline QByteArray allBytesBelow(const QString& folder)
{
    QByteArray all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

inline QStringList outboxFiles(const LocalBackend& backend)
{
    QStringList files;
    QDirIterator it(backend.outboxDirectory(), QDir::Files);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

inline QString readText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The one-time code of an outbox message ("ABCDE-FGHJK" on a line of its own).
inline QString codeIn(const QString& message)
{
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.size() == 11 && t[5] == QLatin1Char('-')) return t;
    }
    return {};
}

} // namespace vantrel::test
