#include "projects/project_list.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app_log.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
#include "core/async.h"
#include "core/log_file.h"
#include "projects/add_project.h"
#include "projects/add_sql_project.h"
#include "projects/edit_firebase_project.h"
#include "projects/flow_layout.h"
#include "projects/keyring_choice.h"
#include "ui/common_ui.h"
#include "ui/delete_confirmation.h"
#include "ui/notices.h"
#include "ui/question_dialog.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

const QString kAddIcon = QStringLiteral("assets/icons/add.svg");
const QString kLinkedDataIcon = QStringLiteral("assets/icons/linked_data.svg");
constexpr int kIconSize = 48;
const QString kOfflineText = QStringLiteral(
    "Offline: showing the projects last seen. Vantrel will refresh the list when the service answers.");

QLabel* passThroughLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

std::function<void(const QUrl&)> ProjectList::urlOpener;

ProjectCard::ProjectCard(const QString& label, const QString& icon, const QColor& color, QWidget* parent)
    : QPushButton(parent), label_(label), icon_(icon)
{
    setObjectName(QStringLiteral("projectCard"));
    setFixedSize(ProjectList::kCardSize, ProjectList::kCardSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip(label);
    setStyleSheet(QStringLiteral("#projectCard { background: white; border: none; border-radius: 4px; }"
                                 "#projectCard:hover { background: %1; }")
                      .arg(theme::css(theme::withOpacity(theme::secondary, 0.06))));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(0);
    column_->addStretch(1);
    auto* image = passThroughLabel(this);
    image->setObjectName(QStringLiteral("projectCardIcon"));
    image->setPixmap(tintedIcon(icon, color, kIconSize).pixmap(kIconSize, kIconSize));
    column_->addWidget(image);
    column_->addSpacing(10);
    auto* text = passThroughLabel(this);
    text->setObjectName(QStringLiteral("projectCardLabel"));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // Elided with the font it is drawn in, at the end only: a long name
    // keeps its start and the whole of it is in the tooltip.
    QFont font = text->font();
    font.setPixelSize(15);
    text->setFont(font);
    const QString shown = QFontMetrics(font).elidedText(label, Qt::ElideRight, ProjectList::kCardSize - 20);
    text->setText(shown);
    if (shown != label) setToolTip(label);
    column_->addWidget(text);
    column_->addStretch(1);
}

void ProjectCard::setMenuEnabled(bool enabled)
{
    if (!enabled) {
        delete menuButton_;
        menuButton_ = nullptr;
        return;
    }
    if (menuButton_) return;
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("projectCardMenu"));
    button->setText(QStringLiteral("\u22EE"));
    button->setAutoRaise(true);
    button->setToolTip(tr("Edit, rename, duplicate or delete this project"));
    button->setAccessibleName(tr("Project menu"));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; font-size: 18px; color: %1; }")
                              .arg(theme::secondary.name()));
    button->setFixedSize(28, 28);
    connect(button, &QToolButton::clicked, this,
        [this, button] { emit menuRequested(button->mapToGlobal(QPoint(0, button->height()))); });
    menuButton_ = button;
    menuButton_->move(width() - menuButton_->width() - 4, 4);
    menuButton_->show();
}

void ProjectCard::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (menuButton_) menuButton_->move(width() - menuButton_->width() - 4, 4);
}

void ProjectCard::contextMenuEvent(QContextMenuEvent* event)
{
    if (!menuButton_) return QPushButton::contextMenuEvent(event);
    emit menuRequested(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                   : mapToGlobal(QPoint(width() / 2, height() / 2)));
}

void ProjectCard::keyPressEvent(QKeyEvent* event)
{
    if (menuButton_ && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Delete) {
            emit deleteRequested();
            return;
        }
        if (event->key() == Qt::Key_F2) {
            emit renameRequested();
            return;
        }
        if (event->key() == Qt::Key_Menu) {
            emit menuRequested(mapToGlobal(QPoint(width() / 2, height() / 2)));
            return;
        }
    }
    QPushButton::keyPressEvent(event);
}

void ProjectCard::setNote(const QString& note, const QColor& color)
{
    addLine("projectCardNote", note, color);
}

void ProjectCard::setDetail(const QString& detail, const QColor& color)
{
    addLine("projectCardDetail", detail, color);
}

void ProjectCard::addLine(const char* objectName, const QString& text, const QColor& color)
{
    auto* line = passThroughLabel(this);
    line->setObjectName(QLatin1String(objectName));
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(color.name()));
    line->setText(text);
    column_->insertSpacing(column_->count() - 1, 6);
    column_->insertWidget(column_->count() - 1, line);
}

ProjectList::ProjectList(OpenProject onOpen, QString title, QWidget* parent)
    : QWidget(parent), title_(std::move(title))
{
    if (onOpen) connect(this, &ProjectList::openRequested, this, std::move(onOpen));
    setObjectName(QStringLiteral("projectList"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#projectList { background: white; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    offline_ = new QLabel(kOfflineText, this);
    offline_->setObjectName(QStringLiteral("projectListOffline"));
    offline_->setWordWrap(true);
    offline_->setAlignment(Qt::AlignCenter);
    offline_->setStyleSheet(QStringLiteral("background: %1; color: %2; font-size: 14px; padding: 8px 16px;")
                                .arg(theme::css(theme::withOpacity(theme::error, 0.15)), theme::primary.name()));
    offline_->hide();
    outer->addWidget(offline_);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("projectListContent"));
    inner->setStyleSheet(QStringLiteral("#projectListContent { background: white; }"));
    content_ = new QVBoxLayout(inner);
    content_->setContentsMargins(50, 100, 50, 40);
    content_->setSpacing(0);
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    showMessage(QStringLiteral("Loading"));
    if (Backend* backend = FirebaseDatabase().backend) {
        // The backend's live query keeps serving the last records seen while
        // its service is unreachable and catches up when it answers again;
        // the list only says which of the two it shows.
        setOffline(!backend->isOnline());
        connect(backend, &Backend::onlineChanged, this, [this](bool online) { setOffline(!online); });
    }
    try {
        query_ = FirebaseDatabase().fetchUserCreds(this);
        connect(query_, &LiveQuery::snapshot, this, &ProjectList::showRecords);
        connect(query_, &LiveQuery::failed, this, [this](const QString& message) {
            qCWarning(lcApp).noquote() << "The saved projects could not be read:" << message;
            // Signed out by the service: its message says why and what to do.
            showMessage(FirebaseHelper::currentUser() ? somethingWentWrong(message) : message);
        });
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "The saved projects could not be read:" << e.what();
        showMessage(somethingWentWrong(QString::fromUtf8(e.what())));
    }
}

void ProjectList::setOffline(bool offline)
{
    offline_->setVisible(offline);
}

bool ProjectList::isOffline() const
{
    return !offline_->isHidden();
}

QList<ProjectCard*> ProjectList::cards() const
{
    QList<ProjectCard*> list;
    QWidget* grid = cards_;
    if (!grid || !grid->layout()) return list;
    for (int i = 0; i < grid->layout()->count(); ++i) {
        if (auto* card = qobject_cast<ProjectCard*>(grid->layout()->itemAt(i)->widget())) list.append(card);
    }
    return list;
}

void ProjectList::clearContent()
{
    while (QLayoutItem* item = content_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void ProjectList::showMessage(const QString& text)
{
    decoding_.cancel(); // a snapshot still being decoded is older than this
    clearContent();
    state_ = text;
    projects_.clear();
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("projectListMessage"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(theme::primary.name()));
    content_->addWidget(label, 1);
}

ProjectCard* ProjectList::projectsCard(const QString& label, std::function<void()> onPressed)
{
    const QString icon = label == QStringLiteral("Add Project") ? kAddIcon : kLinkedDataIcon;
    auto* card = new ProjectCard(label, icon, theme::secondary);
    connect(card, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
    return card;
}

void ProjectList::openProject(const ProjectRef& creds, const QString& documentId)
{
    emit openRequested(creds, documentId);
}

QString ProjectList::cardLabel(const DecodedProject& project)
{
    if (const auto* sql = std::get_if<SQLCreds>(&project.project)) return sql->name;
    if (!project.name.isEmpty()) return project.name;
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&project.project)) return firebase->projectId;
    return tr("Unreadable project");
}

void ProjectList::showCardMenu(const DecodedProject& project, const QPoint& globalPos)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("projectCardMenuPopup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool readable = project.ok();
    auto add = [&](const QString& text, const char* name, bool enabled, void (ProjectList::*run)(const DecodedProject&)) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, project, run] { (this->*run)(project); });
    };
    // A record whose kind is unknown can only be deleted; one whose secret
    // cannot be read now can be edited (the secret entered again).
    add(tr("Edit…"), "editProjectAction", project.type.has_value(), &ProjectList::editProject);
    add(tr("Rename…"), "renameProjectAction", true, &ProjectList::renameProject);
    add(tr("Duplicate"), "duplicateProjectAction", readable, &ProjectList::duplicateProject);
    menu->addSeparator();
    add(tr("Delete…"), "deleteProjectAction", true, &ProjectList::deleteProject);
    menu->popup(globalPos);
}

void ProjectList::editProject(const DecodedProject& project)
{
    if (project.type == ProjectType::SQL) {
        std::optional<SQLCreds> current;
        if (const auto* sql = std::get_if<SQLCreds>(&project.project)) current = *sql;
        SQLProjectEdit edit{project.documentId, current, cardLabel(project), project.host};
        vantrelDialog(this, new AddSQLProject(std::move(edit)), Qt::transparent);
        return;
    }
    std::optional<FirebaseAdminCreds> current;
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&project.project)) current = *firebase;
    vantrelDialog(this, new EditFirebaseProject(project.documentId, cardLabel(project), current));
}

void ProjectList::renameProject(const DecodedProject& project)
{
    const QuestionDialog question = questionDialog({QStringLiteral("renameProjectDialog"),
                                                       QStringLiteral("renameProjectCancel"),
                                                       QStringLiteral("renameProjectConfirm")},
        tr("Rename project"), tr("Cancel"), tr("Rename"));
    QWidget* dialog = question.dialog;
    auto* input = new QLineEdit(cardLabel(project), dialog);
    input->setObjectName(QStringLiteral("renameProjectInput"));
    input->selectAll();
    question.body->addWidget(input);
    auto* problem = new QLabel(dialog);
    problem->setObjectName(QStringLiteral("renameProjectError"));
    problem->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    problem->hide();
    question.body->addWidget(problem);
    auto rename = [dialog, input, problem, project] {
        const QString name = input->text();
        if (name.trimmed().isEmpty()) {
            problem->setText(tr("Name is required"));
            problem->show();
            return;
        }
        if (name == cardLabel(project)) {
            closeDialog(dialog);
            return;
        }
        // A MySQL project's name is part of its connection settings too.
        QCoro::Task<> saving = [&] {
            if (const auto* sql = std::get_if<SQLCreds>(&project.project)) {
                SQLCreds renamed = *sql;
                renamed.name = name;
                return FirebaseDatabase().updateSQLCreds(project.documentId, renamed);
            }
            return FirebaseDatabase().renameCreds(project.documentId, name);
        }();
        dialog->setEnabled(false);
        runScreenTask(dialog, std::move(saving),
            [dialog, name] {
                showSuccess(dialog, tr("Renamed to \u201C%1\u201D").arg(name));
                closeDialog(dialog);
            },
            {.onError = [dialog, problem](const QString& message) {
                dialog->setEnabled(true);
                problem->setText(message);
                problem->show();
            }});
    };
    connect(question.confirm, &QPushButton::clicked, dialog, rename);
    connect(input, &QLineEdit::returnPressed, dialog, rename);
    showCenteredDialog(this, dialog);
    input->setFocus();
}

void ProjectList::duplicateProject(const DecodedProject& project)
{
    const QString name = tr("%1 (copy)").arg(cardLabel(project));
    auto adding = FirebaseDatabase().duplicateCreds(name, project.project);
    runScreenTask(this, std::move(adding),
        [this, name](const QString&) { showSuccess(this, tr("Duplicated as \u201C%1\u201D").arg(name)); },
        withKeyringChoice(this, [this, project] { duplicateProject(project); }));
}

void ProjectList::deleteProject(const DecodedProject& project)
{
    const DeleteConfirmation confirmation = deleteConfirmation(
        {QStringLiteral("deleteProjectDialog"), QStringLiteral("deleteProjectCancel"),
            QStringLiteral("deleteProjectConfirm")},
        tr("The saved project \u201C%1\u201D will be deleted from your projects on every computer. "
           "The database or Firebase project itself is not touched.")
            .arg(cardLabel(project)));
    QWidget* dialog = confirmation.dialog;
    const QString id = project.documentId;
    const QString name = cardLabel(project);
    connect(confirmation.confirm, &QPushButton::clicked, dialog, [dialog, id, name] {
        dialog->setEnabled(false);
        auto removing = FirebaseDatabase().deleteCreds(id);
        runScreenTask(dialog, std::move(removing),
            [dialog, name] {
                showSuccess(dialog, tr("Deleted \u201C%1\u201D").arg(name));
                closeDialog(dialog);
            },
            {.onError = [dialog](const QString& message) {
                showError(dialog, message);
                closeDialog(dialog);
            }});
    });
    showCenteredDialog(this, dialog);
}

namespace {

// Key files are decoded on a worker thread, so that large ones never hold up the window.
QCoro::Task<std::vector<DecodedProject>> decodeOnWorker(std::vector<StoredDocument> documents)
{
    std::function<std::vector<DecodedProject>()> decode = [documents = std::move(documents)] {
        std::vector<DecodedProject> projects;
        projects.reserve(documents.size());
        for (const auto& doc : documents) {
            DecodedProject project = decodeProjectRecord(doc.id, doc.data);
            // A record the backend could not read (damaged, or sealed with
            // another key) is one card that says why; its name may still be known.
            if (!doc.error.isEmpty()) {
                project.project = std::monostate();
                project.error = doc.error;
                project.secretGone = doc.secretGone;
            }
            projects.push_back(std::move(project));
        }
        return projects;
    };
    return async::runOn(QThreadPool::globalInstance(), std::move(decode));
}

} // namespace

void ProjectList::showRecords(const std::vector<StoredDocument>& documents)
{
    // Only the newest snapshot's result is shown: a newer one replaces the
    // decoding of an older one in the slot.
    runScreenTask(decoding_, this, [documents](async::CancelToken) { return decodeOnWorker(documents); },
        [this](std::vector<DecodedProject> projects) { showProjects(std::move(projects)); });
}

void ProjectList::showProjects(std::vector<DecodedProject> projects)
{
    clearContent();
    projects_ = std::move(projects);
    state_ = QStringLiteral("Your Projects(%1)").arg(projects_.size());

    auto* headerRow = new QWidget;
    auto* header = new QHBoxLayout(headerRow);
    header->setContentsMargins(0, 0, 0, 10);
    auto* heading = new QLabel(state_, headerRow);
    heading->setObjectName(QStringLiteral("projectListHeader"));
    QFont thin = heading->font();
    thin.setPixelSize(24);
    thin.setWeight(QFont::Thin);
    heading->setFont(thin);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(theme::primary.name()));
    header->addWidget(heading);
    header->addStretch(1);
    auto* help = textButton(QStringLiteral("How to add Project?"), headerRow);
    help->setObjectName(QStringLiteral("howToAddButton"));
    help->setStyleSheet(QStringLiteral("color: #1E6FD9; border: none; background: transparent;"));
    help->setToolTip(tr("Opens the help page in your web browser"));
    connect(help, &QPushButton::clicked, this, &ProjectList::openHelp);
    header->addWidget(help);
    content_->addWidget(headerRow);
    content_->addWidget(dividerCanvasColor());
    content_->addSpacing(20);

    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("projectCards"));
    cards_ = grid;
    auto* flow = new FlowLayout(grid, 30);
    // Room for the cards' shadows.
    flow->setContentsMargins(10, 10, 10, 30);
    flow->addWidget(projectsCard(title_, [this] { openAddProject(); }));
    for (const auto& project : projects_) {
        ProjectCard* card = nullptr;
        if (!project.ok()) {
            // Kept as a card that says why: it can still be edited (the
            // secret entered again), renamed or deleted, never opened.
            card = new ProjectCard(cardLabel(project), kLinkedDataIcon, theme::muted);
            if (!project.host.isEmpty()) card->setDetail(project.host, theme::muted);
            card->setNote(project.secretGone ? tr("the key to read this project's secret is gone")
                                             : tr("This saved project cannot be read and cannot be opened."),
                theme::error);
            card->setToolTip(project.error);
        } else {
            const ProjectRef creds = project.project;
            const QString id = project.documentId;
            card = projectsCard(cardLabel(project), [this, creds, id] { openProject(creds, id); });
        }
        card->setMenuEnabled(true);
        connect(card, &ProjectCard::menuRequested, this,
            [this, project](const QPoint& at) { showCardMenu(project, at); });
        connect(card, &ProjectCard::deleteRequested, this, [this, project] { deleteProject(project); });
        connect(card, &ProjectCard::renameRequested, this, [this, project] { renameProject(project); });
        flow->addWidget(card);
    }
    content_->addWidget(grid);
    content_->addStretch(1);
}

void ProjectList::openAddProject()
{
    auto* panel = new AddProject;
    connect(panel, &AddProject::added, this, &ProjectList::openProject);
    vantrelDialog(this, panel);
}

QUrl ProjectList::helpPageUrl()
{
    const QDir binDir(QCoreApplication::applicationDirPath());
    const QStringList candidates = {
        binDir.filePath(QStringLiteral("../share/vantrel/help/index.html")),
        binDir.filePath(QStringLiteral("help/index.html")),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) return QUrl::fromLocalFile(QDir::cleanPath(candidate));
    }
    return QUrl::fromLocalFile(QDir::cleanPath(candidates.first()));
}

void ProjectList::openHelp()
{
    const QUrl url = helpPageUrl();
    if (urlOpener) {
        urlOpener(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

} // namespace vantrel
