#pragma once
// Signing in, signing up, asking for a password-reset e-mail, or continuing
// as a guest ("Skip").
#include <QLineEdit>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace vantrel {

enum class SignInPages { SIGN_IN = 0, FORGOT_PASS = 1, SIGN_UP = 2 };
QString signInPagesName(SignInPages page);

class SignInPage : public QWidget {
    Q_OBJECT
public:
    // `inDialog`: the page is the content of the sign-in dialog and draws
    // only its white box.
    explicit SignInPage(QWidget* parent = nullptr, bool inDialog = false);

    SignInPages currentPage() const { return m_currentPage; }
    void setPageTo(SignInPages page);
    // Checks the inputs of the current mode; shows the first problem as an
    // error notice and gives false, or gives true.
    bool validateFields();

    QLineEdit* email() const { return m_email; }
    QLineEdit* password() const { return m_password; }
    QLineEdit* confirmPassword() const { return m_confirmPassword; }
    bool busy() const { return m_busy; }

    QSize sizeHint() const override;

private:
    QWidget* outlinedField(QLineEdit* input, const QString& label, bool secret);
    void login();
    void signUp();
    void sendMagicLink();
    void skip();
    void setBusy(bool busy);
    void goToRoot();

    SignInPages m_currentPage = SignInPages::SIGN_IN;
    bool m_inDialog;
    bool m_busy = false;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLineEdit* m_confirmPassword;
    QToolButton* m_modeIcon;
    QLabel* m_heading;
    QWidget* m_passwordBox;
    QWidget* m_confirmBox;
    QPushButton* m_forgot;
    QWidget* m_loginAction;
    QWidget* m_signUpRow;
    QWidget* m_magicAction;
    QWidget* m_signUpAction;
    QPushButton* m_skip;
};

// Opens the sign-in page in a modal dialog (the guest's "Sign In").
void loginDialog(const QWidget* context);

} // namespace vantrel
