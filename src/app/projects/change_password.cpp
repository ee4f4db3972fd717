#include "projects/change_password.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "backend/auth_messages.h"
#include "backend/firebase_helper.h"
#include "projects/add_sql_project.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

constexpr int kMinPasswordLength = 6; // the sign-up rule of both backends

DecoratedField* passwordField(const QString& label, QWidget* parent)
{
    DecoratedField* field = inputDecorationWithHint(label, parent);
    field->edit()->setEchoMode(QLineEdit::Password);
    field->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    return field;
}

} // namespace

ChangePassword::ChangePassword(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("changePassword"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* title = new QLabel(tr("Change password"), this);
    title->setObjectName(QStringLiteral("changePasswordTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(theme::primary.name()));
    column->addWidget(title);
    if (const auto user = FirebaseHelper::currentUser()) {
        auto* account = new QLabel(tr("Account: %1").arg(user->email), this);
        account->setObjectName(QStringLiteral("changePasswordAccount"));
        account->setTextFormat(Qt::PlainText);
        column->addWidget(account);
    }

    current_ = passwordField(tr("Current password"), this);
    new_ = passwordField(tr("New password"), this);
    confirm_ = passwordField(tr("Confirm new password"), this);
    for (DecoratedField* field : {current_, new_, confirm_}) {
        column->addWidget(field);
        connect(field->edit(), &QLineEdit::returnPressed, this, &ChangePassword::save);
    }

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("changePasswordStatus"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->hide();
    column->addWidget(status_);

    save_ = new QPushButton(tr("Change password"), this);
    save_->setObjectName(QStringLiteral("changePasswordSave"));
    save_->setProperty("role", "action");
    connect(save_, &QPushButton::clicked, this, &ChangePassword::save);
    column->addWidget(save_, 0, Qt::AlignRight);
    column->addStretch(1);
}

QString ChangePassword::status() const
{
    return status_->isHidden() ? QString() : status_->text();
}

void ChangePassword::setStatus(const QString& text, bool isError)
{
    status_->setStyleSheet(
        QStringLiteral("color: %1;").arg(isError ? theme::error.name() : theme::primary.name()));
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

bool ChangePassword::checkFields()
{
    for (DecoratedField* field : {current_, new_, confirm_}) field->setError(QString());
    const QString next = new_->text();
    if (current_->text().isEmpty()) {
        current_->setError(tr("Current password is required"));
    } else if (next.isEmpty()) {
        new_->setError(tr("New password is required"));
    } else if (next.toUcs4().size() < kMinPasswordLength) {
        new_->setError(QString::fromUtf8(auth_messages::kWeakPassword));
    } else if (next == current_->text()) {
        new_->setError(tr("The new password is the same as the current one"));
    } else if (confirm_->text() != next) {
        confirm_->setError(tr("Password does not match"));
    } else {
        return true;
    }
    return false;
}

void ChangePassword::setChanging(bool on)
{
    changing_ = on;
    for (DecoratedField* field : {current_, new_, confirm_}) field->setEnabled(!on);
    save_->setEnabled(!on);
    save_->setText(on ? tr("Changing…") : tr("Change password"));
    if (on) {
        setCursor(Qt::BusyCursor);
        // Wrapping the account's key with the new password takes a moment.
        setStatus(tr("Changing the password…"), false);
    } else {
        unsetCursor();
    }
}

void ChangePassword::save()
{
    if (changing_ || !checkFields()) return;
    setStatus(QString(), false);
    Backend* backend = FirebaseHelper::backend();
    if (!backend) {
        showError(this, tr("The app's backend has not been started."));
        return;
    }
    runScreenTask(this, backend->changePassword(current_->text(), new_->text()),
        [this] {
            setStatus(QString(), false);
            showSuccess(this, tr("Your password was changed. Sign in with the new password from now on."));
            closeDialog(this);
        },
        {.busy = [this](bool on) { setChanging(on); }, .onError = [this](const Failure& failure) { failed(failure); }});
}

void ChangePassword::failed(const Failure& failure)
{
    setStatus(QString(), false);
    // What the account service said of the passwords themselves goes to their field.
    if (failure.code == QLatin1String("invalid-credential")) {
        current_->setError(tr("The current password is incorrect"));
        current_->edit()->setFocus();
        current_->edit()->selectAll();
        return;
    }
    if (failure.code == QLatin1String("weak-password")) {
        new_->setError(failure.message);
        new_->edit()->setFocus();
        return;
    }
    setStatus(tr("The password change did not complete: %1").arg(failure.message), true);
    showError(this, failure.message);
}

} // namespace vantrel
