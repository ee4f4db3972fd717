#include "shell/project_views.h"

#include "sqlui/sql_home_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantrel {

namespace {
QWidget* pendingProjectPage(const QString& kind, const QString& title, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("projectPage"));
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(QObject::tr("%1 project \"%2\"\n\nBrowsing this kind of project is not available in this "
                                         "version of Vantrel yet.")
                                 .arg(kind, title),
        page);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 16px; color: #555;"));
    layout->addWidget(label);
    return page;
}
} // namespace

QWidget* createProjectView(const FirebaseAdminCreds& creds, QWidget* parent)
{
    return pendingProjectPage(QStringLiteral("Firebase"), creds.projectId, parent);
}

QWidget* createProjectView(const SQLCreds& creds, QWidget* parent)
{
    return new SQLHomePage(creds, parent);
}

} // namespace vantrel
