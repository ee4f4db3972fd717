#include "projects/saved_projects_list.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backend/firebase_database.h"
#include "shell/common_ui.h"
#include "shell/theme.h"

namespace vantrel {

SavedProjectsList::SavedProjectsList(OpenProject onOpen, QWidget* parent)
    : QWidget(parent), m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("projectList"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#projectList { background: white; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("projectListContent"));
    inner->setStyleSheet(QStringLiteral("#projectListContent { background: white; }"));
    m_content = new QVBoxLayout(inner);
    m_content->setContentsMargins(50, 100, 50, 20);
    m_content->setAlignment(Qt::AlignTop);
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    showMessage(QStringLiteral("Loading"));
    try {
        m_query = FirebaseDatabase().fetchUserCreds(this);
        connect(m_query, &LiveQuery::snapshot, this, &SavedProjectsList::showRecords);
        connect(m_query, &LiveQuery::failed, this, [this](const QString&) {
            showMessage(QStringLiteral("Something went wrong"));
        });
    } catch (const std::exception&) {
        showMessage(QStringLiteral("Something went wrong"));
    }
}

void SavedProjectsList::clearContent()
{
    while (QLayoutItem* item = m_content->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

void SavedProjectsList::showMessage(const QString& text)
{
    clearContent();
    m_state = text;
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("projectListMessage"));
    label->setAlignment(Qt::AlignCenter);
    m_content->addWidget(label);
}

void SavedProjectsList::showRecords(const std::vector<StoredDocument>& documents)
{
    clearContent();
    m_projects.clear();
    for (const auto& doc : documents) m_projects.push_back(decodeProjectRecord(doc.id, doc.data));
    m_state = QStringLiteral("Your Projects(%1)").arg(m_projects.size());

    auto* header = new QLabel(m_state);
    header->setObjectName(QStringLiteral("projectListHeader"));
    header->setStyleSheet(
        QStringLiteral("color: %1; font-size: 24px; font-weight: 100;").arg(theme::primary.name()));
    m_content->addWidget(header);
    m_content->addWidget(dividerCanvasColor());
    m_content->addSpacing(20);

    for (const auto& project : m_projects) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("projectEntry"));
        button->setMinimumHeight(40);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 8px; color: %1;").arg(theme::secondary.name()));
        if (project.ok()) {
            button->setText(project.name);
            button->setCursor(Qt::PointingHandCursor);
            const ProjectRef ref = project.project;
            connect(button, &QPushButton::clicked, this, [this, ref] {
                if (m_onOpen) m_onOpen(ref);
            });
        } else {
            button->setText((project.name.isEmpty() ? QStringLiteral("Unreadable project") : project.name) +
                            QStringLiteral(" — ") + project.error);
            button->setEnabled(false);
        }
        m_content->addWidget(button);
    }
}

} // namespace vantrel
