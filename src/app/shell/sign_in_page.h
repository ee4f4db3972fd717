#pragma once
// Signing in, signing up, asking for a password-reset e-mail, or continuing
// as a guest ("Skip").
#include <QLineEdit>
#include <QWidget>
#include <optional>

#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;
class QToolButton;

class QVBoxLayout;

namespace vantrel {
class ActionCodeForm;
}

namespace vantrel {

enum class SignInPages { SIGN_IN = 0, FORGOT_PASS = 1, SIGN_UP = 2 };
QString signInPagesName(SignInPages page);

class SignInPage : public QWidget {
    Q_OBJECT
public:
    // `inDialog`: the page is the content of the sign-in dialog and draws
    // only its white box.
    explicit SignInPage(QWidget* parent = nullptr, bool inDialog = false);

    SignInPages currentPage() const { return currentPage_; }
    void setPageTo(SignInPages page);
    // Checks the inputs of the current mode; shows the first problem as an
    // error notice and gives false, or gives true.
    bool validateFields();

    QLineEdit* email() const { return email_; }
    QLineEdit* password() const { return password_; }
    QLineEdit* confirmPassword() const { return confirmPassword_; }
    bool busy() const { return busy_; }
    // The form for the code of a reset e-mail; shown by "Enter code" in
    // FORGOT_PASS mode.
    ActionCodeForm* codeForm() const { return codeForm_; }
    void showCodeForm();

    QSize sizeHint() const override;

private:
    // The parts of the page, top to bottom, built once by the constructor.
    void addHeading(QWidget* content, QVBoxLayout* column);
    void addFields(QWidget* content, QVBoxLayout* column);
    void addSignInActions(QWidget* content, QVBoxLayout* column);
    void addResetActions(QWidget* content, QVBoxLayout* column);
    void submitOnEnter();
    QWidget* outlinedField(QLineEdit* input, const QString& label, bool secret);
    void login();
    void signUp();
    void sendMagicLink();
    void skip();
    void setBusy(bool busy);
    void runAccountOperation(QCoro::Task<std::optional<QString>> operation);
    void goToRoot();

    SignInPages currentPage_ = SignInPages::SIGN_IN;
    bool inDialog_;
    bool busy_ = false;
    QLineEdit* email_;
    QLineEdit* password_;
    QLineEdit* confirmPassword_;
    QToolButton* modeIcon_;
    QLabel* heading_;
    QWidget* passwordBox_;
    QWidget* confirmBox_;
    QPushButton* forgot_;
    QWidget* loginAction_;
    QWidget* signUpRow_;
    QWidget* magicAction_;
    QWidget* magicRow_;
    QLabel* resetNote_;
    QPushButton* enterCode_;
    ActionCodeForm* codeForm_;
    QWidget* signUpAction_;
    QPushButton* skip_;
};

// Opens the sign-in page in a modal dialog (the guest's "Sign In").
void loginDialog(const QWidget* context);

} // namespace vantrel
