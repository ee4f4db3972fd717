#include "shell/startup_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace vantrel {
namespace {

// Milliseconds since this process was started, from /proc (Linux).
double millisecondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 of the file (starttime) is index 19 after the command name.
    if (fields.size() < 20) return -1;
    const double startTicks = fields[19].toDouble();
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return (nowSeconds - startTicks / ticksPerSecond) * 1000.0;
}

} // namespace

void StartupProbe::firstFramePainted()
{
    static bool done = false;
    if (done || qEnvironmentVariableIsEmpty("VANTREL_EXIT_AFTER_FIRST_FRAME")) return;
    done = true;
    std::printf("first-frame-ms %.1f\n", millisecondsSinceProcessStart());
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace vantrel
