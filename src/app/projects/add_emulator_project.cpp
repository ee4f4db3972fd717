#include "projects/add_emulator_project.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

AddEmulatorProject::AddEmulatorProject(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("addEmulatorProject"));
    setStyleSheet(QStringLiteral("#addEmulatorProject { background: white; border-radius: 4px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(tr("Firebase emulator"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px;"));
    column->addWidget(title);
    auto* form = new QFormLayout;
    host_ = new QLineEdit(QStringLiteral("127.0.0.1:8080"), this);
    host_->setObjectName(QStringLiteral("emulatorHost"));
    project_ = new QLineEdit(this);
    project_->setObjectName(QStringLiteral("emulatorProjectId"));
    project_->setPlaceholderText(QStringLiteral("demo-project"));
    form->addRow(tr("Host and port"), host_);
    form->addRow(tr("Project id"), project_);
    column->addLayout(form);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("emulatorProblem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #B3261E;"));
    problem_->hide();
    column->addWidget(problem_);
    add_ = new QPushButton(tr("Add"), this);
    add_->setObjectName(QStringLiteral("addEmulatorButton"));
    column->addWidget(add_, 0, Qt::AlignRight);
    setMinimumWidth(380);

    connect(add_, &QPushButton::clicked, this, &AddEmulatorProject::submit);
    connect(project_, &QLineEdit::returnPressed, this, &AddEmulatorProject::submit);
}

QString AddEmulatorProject::problem() const
{
    return problem_->isVisible() ? problem_->text() : QString();
}

void AddEmulatorProject::submit()
{
    QString why;
    const auto creds = FirebaseAdminCreds::forEmulator(host_->text().trimmed(), project_->text().trimmed(), &why);
    problem_->setText(creds ? QString() : why.left(1).toUpper() + why.mid(1) + QLatin1Char('.'));
    problem_->setVisible(!creds);
    if (creds) emit chosen(*creds);
}

} // namespace vantrel
