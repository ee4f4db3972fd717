#include "projects/edit_firebase_project.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "backend/firebase_database.h"
#include "projects/add_project.h"
#include "projects/keyring_choice.h"
#include "projects/add_sql_project.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

EditFirebaseProject::EditFirebaseProject(
    QString documentId, QString name, std::optional<FirebaseAdminCreds> current, QWidget* parent)
    : QWidget(parent), documentId_(std::move(documentId)), savedName_(name), current_(std::move(current))
{
    setObjectName(QStringLiteral("editFirebaseProject"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* title = new QLabel(tr("Edit Firebase project"), this);
    title->setObjectName(QStringLiteral("editFirebaseTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(theme::primary.name()));
    column->addWidget(title);

    name_ = inputDecorationWithHint(QStringLiteral("Name"), this);
    name_->edit()->setText(name);
    column->addWidget(name_);

    auto* keyRow = new QHBoxLayout;
    keyFile_ = new QLabel(this);
    keyFile_->setObjectName(QStringLiteral("editFirebaseKeyFile"));
    keyFile_->setWordWrap(true);
    keyFile_->setTextFormat(Qt::PlainText);
    keyRow->addWidget(keyFile_, 1);
    auto* choose = textButton(tr("Choose key file…"), this);
    choose->setObjectName(QStringLiteral("editFirebaseChooseKey"));
    connect(choose, &QPushButton::clicked, this, &EditFirebaseProject::chooseKeyFile);
    keyRow->addWidget(choose);
    column->addLayout(keyRow);

    save_ = new QPushButton(tr("Save"), this);
    save_->setObjectName(QStringLiteral("editFirebaseSave"));
    save_->setProperty("role", "action");
    connect(save_, &QPushButton::clicked, this, &EditFirebaseProject::save);
    column->addWidget(save_, 0, Qt::AlignRight);
    column->addStretch(1);
    keyFile_->setText(keyFileText());
}

QString EditFirebaseProject::keyFileText() const
{
    if (chosen_) return tr("Key file: %1 (new, saved with Save)").arg(chosen_->clientEmail);
    if (current_) return tr("Key file: unchanged (%1)").arg(current_->clientEmail);
    return tr("Key file: the key to read this project's secret is gone. Choose the key file again.");
}

void EditFirebaseProject::chooseKeyFile()
{
    // Checked as completely as a key file being added: one that could never
    // open the project is refused with the reason, and the kept one stays.
    AddProject::chooseKey(this, [this](const FirebaseAdminCreds& creds) {
        chosen_ = creds;
        keyFile_->setText(keyFileText());
    });
}

void EditFirebaseProject::save()
{
    const QString name = name_->text();
    if (name.trimmed().isEmpty()) {
        name_->setError(QStringLiteral("Name is required"));
        return;
    }
    name_->setError(QString());
    if (!chosen_ && !current_) {
        showError(this, tr("Choose the project's key file: the key to read the saved one is gone."));
        return;
    }
    // Without a new key file only the name changes: the stored secret is
    // written back exactly as it was.
    QCoro::Task<> saving = chosen_ ? FirebaseDatabase().updateFirebaseAdminCreds(documentId_, name, *chosen_)
                                   : FirebaseDatabase().renameCreds(documentId_, name);
    runScreenTask(this, std::move(saving),
        [this, name] {
            showSuccess(this, tr("Saved \u201C%1\u201D").arg(name));
            closeDialog(this);
        },
        withKeyringChoice(this, [this] { save(); },
            {.busy = [this](bool on) { save_->setEnabled(!on); }}));
}

} // namespace vantrel
