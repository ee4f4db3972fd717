#include "shell/sign_in_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "backend/authentication_helper.h"
#include "backend/firebase_helper.h"
#include "shell/action_code_form.h"
#include "shell/my_app.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

QString signInPagesName(SignInPages page)
{
    switch (page) {
    case SignInPages::SIGN_IN:
        return QStringLiteral("SIGN_IN");
    case SignInPages::FORGOT_PASS:
        return QStringLiteral("FORGOT_PASS");
    case SignInPages::SIGN_UP:
        return QStringLiteral("SIGN_UP");
    }
    return {};
}

namespace {
constexpr int kBoxWidth = 650;
constexpr int kBoxHeight = 450;

QPushButton* actionButtonOf(QWidget* container)
{
    return container->findChild<QPushButton*>(QStringLiteral("actionButton"));
}
} // namespace

SignInPage::SignInPage(QWidget* parent, bool inDialog) : QWidget(parent), inDialog_(inDialog)
{
    setObjectName(QStringLiteral("signInPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#signInPage { background: %1; } #signInBox { background: white; }")
                      .arg(inDialog ? QStringLiteral("white") : theme::css(theme::withOpacity(theme::primary, 0.2))));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QScrollArea(this);
    box->setObjectName(QStringLiteral("signInBox"));
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    box->setFixedSize(kBoxWidth, kBoxHeight);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(box, 0, Qt::AlignCenter);

    auto* content = new QWidget(box);
    content->setObjectName(QStringLiteral("signInContent"));
    content->setStyleSheet(QStringLiteral("#signInContent { background: white; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 4, 10, 10);
    column->setSpacing(0);
    box->setWidget(content);

    addHeading(content, column);
    addFields(content, column);
    addSignInActions(content, column);
    addResetActions(content, column);
    signUpAction_ = vantrelActionButton(
        QStringLiteral("Sign up"), [this] { signUp(); }, content);
    signUpAction_->setObjectName(QStringLiteral("signUpAction"));
    column->addWidget(signUpAction_);
    column->addStretch(1);
    submitOnEnter();
    setPageTo(SignInPages::SIGN_IN);
}

// Skip, the logo and the heading with its way back to signing in.
void SignInPage::addHeading(QWidget* content, QVBoxLayout* column)
{
    auto* skipRow = new QHBoxLayout;
    skipRow->addStretch(1);
    skip_ = textButton(QStringLiteral("Skip"), content);
    skip_->setObjectName(QStringLiteral("skipButton"));
    connect(skip_, &QPushButton::clicked, this, &SignInPage::skip);
    skipRow->addWidget(skip_);
    column->addLayout(skipRow);

    column->addWidget(vantrelLogo(QStringLiteral("assets/logoname.svg"), content), 0, Qt::AlignHCenter);

    auto* headingRow = new QHBoxLayout;
    modeIcon_ = new QToolButton(content);
    modeIcon_->setObjectName(QStringLiteral("modeIconButton"));
    modeIcon_->setAutoRaise(true);
    modeIcon_->setIconSize(QSize(24, 24));
    modeIcon_->setCursor(Qt::PointingHandCursor);
    connect(modeIcon_, &QToolButton::clicked, this, [this] { setPageTo(SignInPages::SIGN_IN); });
    heading_ = new QLabel(content);
    heading_->setObjectName(QStringLiteral("modeHeading"));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setContentsMargins(20, 20, 20, 20);
    heading_->setStyleSheet(QStringLiteral("font-size: 20px; text-decoration: underline;"));
    headingRow->addWidget(modeIcon_);
    headingRow->addWidget(heading_, 1);
    headingRow->addSpacing(modeIcon_->sizeHint().width());
    column->addLayout(headingRow);
}

void SignInPage::addFields(QWidget* content, QVBoxLayout* column)
{
    email_ = new QLineEdit(content);
    email_->setObjectName(QStringLiteral("emailField"));
    column->addWidget(outlinedField(email_, QStringLiteral("Email"), false));

    password_ = new QLineEdit(content);
    password_->setObjectName(QStringLiteral("passwordField"));
    passwordBox_ = outlinedField(password_, QStringLiteral("Password"), true);
    column->addWidget(passwordBox_);

    confirmPassword_ = new QLineEdit(content);
    confirmPassword_->setObjectName(QStringLiteral("confirmPasswordField"));
    confirmBox_ = outlinedField(confirmPassword_, QStringLiteral("Confirm Password"), true);
    column->addWidget(confirmBox_);
}

// Forgot Password, Login, and the way to signing up.
void SignInPage::addSignInActions(QWidget* content, QVBoxLayout* column)
{
    forgot_ = textButton(QStringLiteral("Forgot Password"), content);
    forgot_->setObjectName(QStringLiteral("forgotPasswordButton"));
    connect(forgot_, &QPushButton::clicked, this, [this] { setPageTo(SignInPages::FORGOT_PASS); });
    column->addWidget(forgot_, 0, Qt::AlignRight);

    loginAction_ = vantrelActionButton(
        QStringLiteral("Login"), [this] { login(); }, content);
    loginAction_->setObjectName(QStringLiteral("loginAction"));
    column->addWidget(loginAction_);

    signUpRow_ = new QWidget(content);
    auto* signUpRow = new QHBoxLayout(signUpRow_);
    signUpRow->setContentsMargins(0, 0, 0, 0);
    signUpRow->addStretch(1);
    signUpRow->addWidget(new QLabel(QStringLiteral("Does not have account?"), signUpRow_));
    auto* signUpLink = textButton(QStringLiteral("Sign up"), signUpRow_);
    signUpLink->setObjectName(QStringLiteral("signUpModeButton"));
    signUpLink->setStyleSheet(QStringLiteral("font-size: 20px;"));
    connect(signUpLink, &QPushButton::clicked, this, [this] { setPageTo(SignInPages::SIGN_UP); });
    signUpRow->addWidget(signUpLink);
    signUpRow->addStretch(1);
    column->addWidget(signUpRow_);
}

// The reset e-mail's button and the form for the code it carries.
void SignInPage::addResetActions(QWidget* content, QVBoxLayout* column)
{
    magicAction_ = vantrelActionButton(
        QStringLiteral("Email magic link"), [this] { sendMagicLink(); }, content);
    magicAction_->setObjectName(QStringLiteral("magicLinkAction"));
    // The reset e-mail carries a code; it is entered here, beside the button that sends it.
    magicRow_ = new QWidget(content);
    auto* magicRow = new QHBoxLayout(magicRow_);
    magicRow->setContentsMargins(0, 0, 0, 0);
    magicAction_->setParent(magicRow_);
    magicRow->addWidget(magicAction_, 1);
    enterCode_ = textButton(QStringLiteral("Enter code"), magicRow_);
    enterCode_->setObjectName(QStringLiteral("enterCodeButton"));
    enterCode_->setToolTip(tr("Enter the code of a password-reset e-mail"));
    connect(enterCode_, &QPushButton::clicked, this, &SignInPage::showCodeForm);
    magicRow->addWidget(enterCode_);
    column->addWidget(magicRow_);
    resetNote_ = new QLabel(content);
    resetNote_->setObjectName(QStringLiteral("passwordResetNote"));
    resetNote_->setWordWrap(true);
    column->addWidget(resetNote_);
    codeForm_ = new ActionCodeForm(ActionCodeForm::Purpose::RESET_PASSWORD, content);
    codeForm_->hide();
    connect(codeForm_, &ActionCodeForm::accepted, this, [this] {
        password_->clear();
        setPageTo(SignInPages::SIGN_IN);
    });
    column->addWidget(codeForm_);
}

// Enter submits the current mode, as in any desktop form.
void SignInPage::submitOnEnter()
{
    for (QLineEdit* field : {email_, password_, confirmPassword_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            switch (currentPage_) {
            case SignInPages::SIGN_IN:
                login();
                break;
            case SignInPages::FORGOT_PASS:
                sendMagicLink();
                break;
            case SignInPages::SIGN_UP:
                signUp();
                break;
            }
        });
    }
}

QSize SignInPage::sizeHint() const
{
    return inDialog_ ? QSize(kBoxWidth, kBoxHeight) : QWidget::sizeHint();
}

QWidget* SignInPage::outlinedField(QLineEdit* input, const QString& label, bool secret)
{
    auto* card = new QWidget(input->parentWidget());
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(2);
    auto* caption = new QLabel(label, card);
    caption->setObjectName(input->objectName() + QStringLiteral("Label"));
    caption->setStyleSheet(QStringLiteral("color: #555; font-size: 12px;"));
    layout->addWidget(caption);
    input->setParent(card);
    input->setProperty("role", "outlined");
    input->setPlaceholderText(label);
    input->setAccessibleName(label);
    if (secret) {
        input->setEchoMode(QLineEdit::Password);
        input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    }
    layout->addWidget(input);
    return card;
}

void SignInPage::setPageTo(SignInPages page)
{
    currentPage_ = page;
    const bool signIn = page == SignInPages::SIGN_IN;
    const bool forgot = page == SignInPages::FORGOT_PASS;
    const bool signUp = page == SignInPages::SIGN_UP;
    heading_->setText(signInPagesName(page).replace(QLatin1Char('_'), QLatin1Char(' ')));
    modeIcon_->setIcon(
        tintedIcon(signIn ? QStringLiteral("assets/icons/login.svg") : QStringLiteral("assets/icons/arrow_back.svg"),
            theme::primary, 24));
    modeIcon_->setToolTip(signIn ? QString() : tr("Back to sign in"));
    passwordBox_->setVisible(signIn || signUp);
    confirmBox_->setVisible(signUp);
    forgot_->setVisible(signIn);
    loginAction_->setVisible(signIn);
    signUpRow_->setVisible(signIn);
    magicRow_->setVisible(forgot);
    resetNote_->setText(forgot ? AuthenticationHelper().passwordResetNote() : QString());
    resetNote_->setVisible(forgot && !resetNote_->text().isEmpty());
    if (!forgot) codeForm_->hide();
    signUpAction_->setVisible(signUp);
}

bool SignInPage::validateFields()
{
    QString problem;
    if (email_->text().isEmpty()) {
        problem = QStringLiteral("Email is required");
    } else if (password_->text().isEmpty()) {
        problem = QStringLiteral("Password is required");
    } else if (currentPage_ == SignInPages::SIGN_UP && confirmPassword_->text().isEmpty()) {
        problem = QStringLiteral("Confirm password is required");
    } else if (currentPage_ == SignInPages::SIGN_UP && password_->text() != confirmPassword_->text()) {
        problem = QStringLiteral("Password does not match");
    }
    if (problem.isEmpty()) return true;
    showError(this, problem);
    return false;
}

void SignInPage::showCodeForm()
{
    if (currentPage_ != SignInPages::FORGOT_PASS) setPageTo(SignInPages::FORGOT_PASS);
    codeForm_->show();
    codeForm_->code()->setFocus();
}

void SignInPage::setBusy(bool busy)
{
    busy_ = busy;
    for (QWidget* action : {loginAction_, magicAction_, signUpAction_})
        if (QPushButton* b = actionButtonOf(action)) b->setEnabled(!busy);
    skip_->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void SignInPage::goToRoot()
{
    if (MyApp* app = MyApp::of(this)) app->resetToRoot();
}

namespace {

// Signs in as a guest unless somebody is signed in already.
QCoro::Task<> continueAsGuest()
{
    Backend* backend = FirebaseHelper::backend();
    if (!backend) throw BackendException("The account service is not available.");
    if (backend->currentUser()) co_return;
    auto signingIn = backend->signInAnonymously();
    co_await signingIn;
}

} // namespace

void SignInPage::runAccountOperation(QCoro::Task<std::optional<QString>> operation)
{
    // No message: signed in (or up), back to the root; a message is shown as an error.
    runScreenTask(this, std::move(operation),
        [this](std::optional<QString> message) {
            if (message) {
                showError(this, *message);
                return;
            }
            // The banner of a failed attempt must not outlive the success that followed it.
            clearError(this);
            goToRoot();
        },
        {.busy = [this](bool on) { setBusy(on); }});
}

void SignInPage::login()
{
    if (busy_ || !validateFields()) return;
    AuthenticationHelper helper;
    runAccountOperation(helper.signIn(email_->text(), password_->text()));
}

void SignInPage::signUp()
{
    if (busy_ || !validateFields()) return;
    AuthenticationHelper helper;
    runAccountOperation(helper.signUp(email_->text(), password_->text()));
}

void SignInPage::sendMagicLink()
{
    if (busy_) return;
    if (email_->text().isEmpty()) {
        showError(this, QStringLiteral("Email is required"));
        return;
    }
    AuthenticationHelper helper;
    auto sending = helper.sendPasswordResetEmail(email_->text());
    runScreenTask(this, std::move(sending),
        [this](std::optional<QString> message) {
            if (message) {
                showError(this, *message);
            } else {
                clearError(this);
                showSuccess(this, QStringLiteral("Email Sent successfully. Please check your email"));
                setPageTo(SignInPages::SIGN_IN);
            }
        },
        {.busy = [this](bool on) { setBusy(on); }});
}

void SignInPage::skip()
{
    if (busy_) return;
    auto continuing = continueAsGuest();
    runScreenTask(this, std::move(continuing),
        [this] {
            clearError(this);
            goToRoot();
        },
        {.busy = [this](bool on) { setBusy(on); },
            .errorText =
                [](const std::exception& e) {
                    return QStringLiteral("Could not continue as a guest: %1").arg(QString::fromUtf8(e.what()));
                }});
}

void loginDialog(const QWidget* context)
{
    showCenteredDialog(context, new SignInPage(nullptr, true));
}

} // namespace vantrel
