#pragma once
// A keyring of its own for one test (the shared one must not be locked): a
// private session bus with a Secret Service on it, started by
// scripts/test-servers/keyring.sh (VANTREL_KEYRING_SERVER), stopped with the
// object.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

#include "support/await.h"

namespace vantrel::test {

class PrivateKeyring {
public:
    PrivateKeyring()
    {
        QProcess start;
        start.start(
            QStringLiteral("bash"), {QStringLiteral(VANTREL_KEYRING_SERVER), QStringLiteral("start"), state_.path()});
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
        p.waitForFinished(kDeadlineMs);
        return p.exitCode();
    }
    QTemporaryDir state_;
    QString bus_;
};

} // namespace vantrel::test
