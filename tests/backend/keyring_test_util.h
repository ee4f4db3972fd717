#pragma once
// Helper programs run under another session bus (none, or a keyring of their
// own), and private keyrings of scripts/test-servers/keyring.sh that a test
// may lock.
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

#include "support/await.h"

namespace vantrel::test {

// Not a place anything can connect to: a program runs as on a system without a keyring.
inline const char* const kNoSessionBus = "unix:path=/nonexistent/vantrel-no-session-bus";

struct ChildRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` with the environment changed by `environment`, until it ends.
inline ChildRun runProgram(const QString& program, const QMap<QString, QString>& environment, const QStringList& args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.start(program, args);
    EXPECT_TRUE(child.waitForFinished(kDeadlineMs)) << "helper did not finish";
    ChildRun run;
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    return run;
}

// A keyring of its own for one test (the shared one must not be locked).
// `Unset`: a Secret Service with no keyring set up (no default collection).
class PrivateKeyring {
public:
    enum Kind { Ready, Unset };
    explicit PrivateKeyring(Kind kind = Ready)
    {
        QProcess start;
        start.start(QStringLiteral("bash"),
            {QStringLiteral(VANTREL_KEYRING_SERVER), kind == Unset ? QStringLiteral("start-unset") : QStringLiteral("start"),
                state_.path()});
        EXPECT_TRUE(start.waitForFinished(kDeadlineMs));
        const QString out = QString::fromUtf8(start.readAllStandardOutput());
        const qsizetype at = out.indexOf(QLatin1String("DBUS_SESSION_BUS_ADDRESS='"));
        if (at >= 0) {
            const qsizetype from = at + qsizetype(strlen("DBUS_SESSION_BUS_ADDRESS='"));
            bus_ = out.mid(from, out.indexOf(QLatin1Char('\''), from) - from);
        }
        EXPECT_FALSE(bus_.isEmpty()) << start.readAllStandardError().toStdString();
    }
    ~PrivateKeyring() { script(QStringLiteral("stop")); }
    QString bus() const { return bus_; }
    void lock() { EXPECT_EQ(script(QStringLiteral("lock")), 0); }

private:
    int script(const QString& command)
    {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral(VANTREL_KEYRING_SERVER), command, state_.path()});
        if (!p.waitForFinished(kDeadlineMs)) {
            ADD_FAILURE() << "the keyring script did not finish: " << command.toStdString();
            return -1;
        }
        return p.exitCode();
    }
    QTemporaryDir state_;
    QString bus_;
};

} // namespace vantrel::test
