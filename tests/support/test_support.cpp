#include "support/test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

namespace vantrel::test {

bool serverStarted(const char* server)
{
    const QStringList started = qEnvironmentVariable("VANTREL_TEST_SERVERS").split(u' ', Qt::SkipEmptyParts);
    return started.contains(QLatin1StringView(server));
}

QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget) return {};
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path, "PNG");
    return path;
}

QWidget* findByText(QWidget* root, const QString& text)
{
    if (!root) return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == text) return b;
        if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == text) return l;
    }
    return nullptr;
}

} // namespace vantrel::test
