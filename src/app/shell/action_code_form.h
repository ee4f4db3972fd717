#pragma once
// Where the one-time code of an account e-mail is entered: the code of a
// password-reset e-mail with the new password (from the sign-in page), or the
// code of a verification e-mail (from the account control). A code that is
// wrong, used or expired is reported by the account service's message.
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vantrel {

class ActionCodeForm : public QWidget {
    Q_OBJECT
public:
    enum class Purpose { RESET_PASSWORD, VERIFY_EMAIL };

    explicit ActionCodeForm(Purpose purpose, QWidget* parent = nullptr);

    Purpose purpose() const { return purpose_; }
    QLineEdit* code() const { return code_; }
    // Only for a reset.
    QLineEdit* newPassword() const { return newPassword_; }
    bool busy() const { return busy_; }

    // The form's action button ("Set new password" or "Verify").
    void submit();
    // "Send a new code" (verification only).
    void resend();

signals:
    // The code was accepted.
    void accepted();

private:
    void setBusy(bool busy);

    Purpose purpose_;
    bool busy_ = false;
    QLineEdit* code_;
    QLineEdit* newPassword_ = nullptr;
    QPushButton* resend_ = nullptr;
    QWidget* action_;
};

// Opens the verification form in a dialog; it closes once the code was accepted.
void verifyEmailDialog(const QWidget* context);

} // namespace vantrel
