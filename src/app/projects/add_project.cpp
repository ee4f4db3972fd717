#include "projects/add_project.h"

#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/credential.h"
#include "backend/firebase_database.h"
#include "projects/add_emulator_project.h"
#include "projects/add_sql_project.h"
#include "projects/flow_layout.h"
#include "projects/keyring_choice.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

std::function<QString(QWidget*)> AddProject::chooseKeyFile;

namespace {
constexpr int kTileBox = 100;
constexpr int kTilePadding = 20;
} // namespace

ProjectKindTile::ProjectKindTile(const Project& project, QWidget* parent) : QPushButton(parent), type_(project.type)
{
    setObjectName(QStringLiteral("projectKindTile"));
    setProperty("projectType", projectTypeName(project.type));
    setToolTip(project.title);
    setAccessibleName(project.title);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kTileBox, kTileBox);
    setStyleSheet(QStringLiteral("#projectKindTile { background: white; border: none; border-radius: 4px; }"
                                 "#projectKindTile:hover { background: %1; }")
                      .arg(theme::css(theme::withOpacity(theme::primary, 0.06))));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 80));
    setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kTilePadding, kTilePadding, kTilePadding, kTilePadding);
    QWidget* image = svg(project.icon, this);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(image);
}

AddProject::AddProject(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("addProject"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(tintedIcon(QStringLiteral("assets/icons/linked_data.svg"), theme::primary, 28).pixmap(28, 28));
    heading->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Select a project"), this);
    title->setObjectName(QStringLiteral("addProjectHeading"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(theme::primary.name()));
    heading->addWidget(title);
    heading->addStretch(1);
    column->addLayout(heading);
    column->addWidget(types());
    auto* emulator = new QPushButton(QStringLiteral("Firebase emulator (host:port, no key file)"), this);
    emulator->setObjectName(QStringLiteral("addEmulatorProjectButton"));
    emulator->setCursor(Qt::PointingHandCursor);
    connect(emulator, &QPushButton::clicked, this, &AddProject::addEmulatorProject);
    column->addWidget(emulator, 0, Qt::AlignLeft);
    column->addStretch(1);
}

QWidget* AddProject::types()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("projectKinds"));
    auto* flow = new FlowLayout(box, 20);
    // The tiles' outer margin of 10.
    flow->setContentsMargins(10, 10, 10, 10);
    for (const Project& project : Project::all()) {
        auto* tile = new ProjectKindTile(project, box);
        const ProjectType type = project.type;
        connect(tile, &QPushButton::clicked, this, [this, type] { choose(type); });
        flow->addWidget(tile);
    }
    return box;
}

void AddProject::choose(ProjectType type)
{
    if (type == ProjectType::SQL)
        addSQLProject();
    else
        addFirebaseProject();
}

void AddProject::addFirebaseProject()
{
    if (saving_) return;
    chooseKey(this, [this](const FirebaseAdminCreds& creds) {
        if (!saving_) saveFirebaseProject(creds);
    });
}

void AddProject::saveFirebaseProject(const FirebaseAdminCreds& creds)
{
    // Opened and reported only once the record is stored: a failed save
    // shows the backend's message and the key file can be chosen again.
    auto saving = FirebaseDatabase().addFirebaseAdminCreds(creds);
    auto again = [this, creds] {
        if (!saving_) saveFirebaseProject(creds);
    };
    runScreenTask(this, std::move(saving),
        [this, saved = creds](const QString& documentId) {
            showSuccess(this, QStringLiteral("Add Successfully"));
            // Closing only schedules the panel's end: it still lives to say so.
            closeDialog(this);
            emit added(saved, documentId);
        },
        withKeyringChoice(this, again, {.busy = [this](bool on) { setSaving(on); }}));
}

void AddProject::chooseKey(QWidget* parent, std::function<void(const FirebaseAdminCreds&)> chosen)
{
    auto read = [parent, chosen = std::move(chosen)](const QString& path) {
        if (path.isEmpty()) return;
        // Read here, on the UI thread: a key file is at most kMaxKeyFileBytes,
        // and a larger file is refused before its contents are read.
        // Checked whole before anything is saved: a key that could never open
        // the project is refused with the reason.
        const KeyFile key = readKeyFile(path, serviceAccountKeyProblem);
        if (!key.creds) {
            showError(parent, key.error);
            return;
        }
        chosen(*key.creds);
    };
    if (chooseKeyFile) {
        read(chooseKeyFile(parent));
        return;
    }
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("*.json"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, parent, read);
    dialog->open();
}

void AddProject::setSaving(bool saving)
{
    saving_ = saving;
    for (auto* tile : findChildren<ProjectKindTile*>()) tile->setEnabled(!saving);
    if (saving)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void AddProject::addEmulatorProject()
{
    if (saving_) return;
    auto* form = new AddEmulatorProject;
    connect(form, &AddEmulatorProject::chosen, this, [this, form](const FirebaseAdminCreds& creds) {
        closeDialog(form);
        if (!saving_) saveFirebaseProject(creds);
    });
    vantrelDialog(this, form, Qt::transparent);
}

void AddProject::addSQLProject()
{
    auto* form = new AddSQLProject;
    // This panel closes with the form once it saved; while it is open.
    connect(form, &AddSQLProject::added, this, [this](const SQLCreds& creds, const QString& documentId) {
        closeDialog(this);
        emit added(creds, documentId);
    });
    vantrelDialog(this, form, Qt::transparent);
}

} // namespace vantrel
