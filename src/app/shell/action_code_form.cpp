#include "shell/action_code_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backend/authentication_helper.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"

namespace vantrel {

namespace {

QLineEdit* labelledField(QVBoxLayout* column, QWidget* parent, const QString& objectName, const QString& label)
{
    auto* caption = new QLabel(label, parent);
    caption->setStyleSheet(QStringLiteral("color: #555; font-size: 12px;"));
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setProperty("role", "outlined");
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    column->addWidget(caption);
    column->addWidget(field);
    return field;
}

} // namespace

ActionCodeForm::ActionCodeForm(Purpose purpose, QWidget* parent) : QWidget(parent), purpose_(purpose)
{
    setObjectName(QStringLiteral("actionCodeForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    const bool reset = purpose == Purpose::RESET_PASSWORD;
    auto* hint = new QLabel(reset ? tr("Enter the code from the password-reset e-mail and choose a new password.")
                                  : tr("Enter the code from the verification e-mail."),
        this);
    hint->setObjectName(QStringLiteral("actionCodeHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    code_ = labelledField(column, this, QStringLiteral("actionCodeField"), tr("Code"));
    if (reset) {
        newPassword_ = labelledField(column, this, QStringLiteral("newPasswordField"), tr("New Password"));
        newPassword_->setEchoMode(QLineEdit::Password);
        newPassword_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    }
    column->addSpacing(8);
    action_ = vantrelActionButton(
        reset ? tr("Set new password") : tr("Verify"), [this] { submit(); }, this);
    action_->setObjectName(QStringLiteral("actionCodeSubmit"));
    column->addWidget(action_);
    if (!reset) {
        resend_ = textButton(tr("Send a new code"), this);
        resend_->setObjectName(QStringLiteral("resendCodeButton"));
        connect(resend_, &QPushButton::clicked, this, &ActionCodeForm::resend);
        column->addWidget(resend_, 0, Qt::AlignRight);
    }
    for (QLineEdit* field : {code_, newPassword_})
        if (field) connect(field, &QLineEdit::returnPressed, this, &ActionCodeForm::submit);
}

void ActionCodeForm::setBusy(bool busy)
{
    busy_ = busy;
    if (auto* b = action_->findChild<QPushButton*>(QStringLiteral("actionButton"))) b->setEnabled(!busy);
    if (resend_) resend_->setEnabled(!busy);
}

void ActionCodeForm::submit()
{
    if (busy_) return;
    const QString code = code_->text().trimmed();
    if (code.isEmpty()) {
        showError(this, tr("Code is required"));
        return;
    }
    const bool reset = purpose_ == Purpose::RESET_PASSWORD;
    if (reset && newPassword_->text().isEmpty()) {
        showError(this, tr("Password is required"));
        return;
    }
    AuthenticationHelper helper;
    auto using_ = reset ? helper.confirmPasswordReset(code, newPassword_->text()) : helper.applyActionCode(code);
    runScreenTask(this, std::move(using_),
        [this, reset](std::optional<QString> message) {
            if (message) {
                showError(this, *message);
                return;
            }
            // The banner of an earlier wrong code would contradict the success.
            clearError(this);
            showSuccess(this,
                reset ? tr("Your password was changed. Sign in with the new password.")
                      : tr("Your email address is verified."));
            code_->clear();
            if (newPassword_) newPassword_->clear();
            emit accepted();
        },
        {.busy = [this](bool on) { setBusy(on); }});
}

void ActionCodeForm::resend()
{
    if (busy_) return;
    AuthenticationHelper helper;
    runScreenTask(this, helper.sendEmailVerification(),
        [this](std::optional<QString> message) {
            if (message) {
                showError(this, *message);
                return;
            }
            clearError(this);
            showSuccess(this, QStringLiteral("Email Sent successfully. Please check your email"));
        },
        {.busy = [this](bool on) { setBusy(on); }});
}

void verifyEmailDialog(const QWidget* context)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("verifyEmailDialog"));
    box->setMinimumWidth(420);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 10);
    auto* title = new QLabel(QObject::tr("Verify email"), box);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    column->addWidget(title);
    auto* form = new ActionCodeForm(ActionCodeForm::Purpose::VERIFY_EMAIL, box);
    column->addWidget(form);
    auto* close = textButton(QObject::tr("Close"), box);
    close->setObjectName(QStringLiteral("closeVerifyButton"));
    column->addWidget(close, 0, Qt::AlignRight);
    // With the box as context: neither runs once the box is gone.
    QObject::connect(close, &QPushButton::clicked, box, [box] { closeDialog(box); });
    QObject::connect(form, &ActionCodeForm::accepted, box, [box] { closeDialog(box); });
    showCenteredDialog(context, box);
}

} // namespace vantrel
