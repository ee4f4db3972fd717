#include "shell/sign_in_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "backend/authentication_helper.h"
#include "backend/firebase_helper.h"
#include "shell/common_ui.h"
#include "shell/my_app.h"
#include "shell/notices.h"
#include "shell/theme.h"

namespace vantrel {

QString signInPagesName(SignInPages page)
{
    switch (page) {
    case SignInPages::SIGN_IN: return QStringLiteral("SIGN_IN");
    case SignInPages::FORGOT_PASS: return QStringLiteral("FORGOT_PASS");
    case SignInPages::SIGN_UP: return QStringLiteral("SIGN_UP");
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

SignInPage::SignInPage(QWidget* parent, bool inDialog) : QWidget(parent), m_inDialog(inDialog)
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

    auto* skipRow = new QHBoxLayout;
    skipRow->addStretch(1);
    m_skip = textButton(QStringLiteral("Skip"), content);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    connect(m_skip, &QPushButton::clicked, this, &SignInPage::skip);
    skipRow->addWidget(m_skip);
    column->addLayout(skipRow);

    column->addWidget(vantrelLogo(QStringLiteral("assets/logoname.svg"), content), 0, Qt::AlignHCenter);

    auto* headingRow = new QHBoxLayout;
    m_modeIcon = new QToolButton(content);
    m_modeIcon->setObjectName(QStringLiteral("modeIconButton"));
    m_modeIcon->setAutoRaise(true);
    m_modeIcon->setIconSize(QSize(24, 24));
    m_modeIcon->setCursor(Qt::PointingHandCursor);
    connect(m_modeIcon, &QToolButton::clicked, this, [this] { setPageTo(SignInPages::SIGN_IN); });
    m_heading = new QLabel(content);
    m_heading->setObjectName(QStringLiteral("modeHeading"));
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setContentsMargins(20, 20, 20, 20);
    m_heading->setStyleSheet(QStringLiteral("font-size: 20px; text-decoration: underline;"));
    headingRow->addWidget(m_modeIcon);
    headingRow->addWidget(m_heading, 1);
    headingRow->addSpacing(m_modeIcon->sizeHint().width());
    column->addLayout(headingRow);

    m_email = new QLineEdit(content);
    m_email->setObjectName(QStringLiteral("emailField"));
    column->addWidget(outlinedField(m_email, QStringLiteral("Email"), false));

    m_password = new QLineEdit(content);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_passwordBox = outlinedField(m_password, QStringLiteral("Password"), true);
    column->addWidget(m_passwordBox);

    m_confirmPassword = new QLineEdit(content);
    m_confirmPassword->setObjectName(QStringLiteral("confirmPasswordField"));
    m_confirmBox = outlinedField(m_confirmPassword, QStringLiteral("Confirm Password"), true);
    column->addWidget(m_confirmBox);

    m_forgot = textButton(QStringLiteral("Forgot Password"), content);
    m_forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    connect(m_forgot, &QPushButton::clicked, this, [this] { setPageTo(SignInPages::FORGOT_PASS); });
    column->addWidget(m_forgot, 0, Qt::AlignRight);

    m_loginAction = vantrelActionButton(QStringLiteral("Login"), [this] { login(); }, content);
    m_loginAction->setObjectName(QStringLiteral("loginAction"));
    column->addWidget(m_loginAction);

    m_signUpRow = new QWidget(content);
    auto* signUpRow = new QHBoxLayout(m_signUpRow);
    signUpRow->setContentsMargins(0, 0, 0, 0);
    signUpRow->addStretch(1);
    signUpRow->addWidget(new QLabel(QStringLiteral("Does not have account?"), m_signUpRow));
    auto* signUpLink = textButton(QStringLiteral("Sign up"), m_signUpRow);
    signUpLink->setObjectName(QStringLiteral("signUpModeButton"));
    signUpLink->setStyleSheet(QStringLiteral("font-size: 20px;"));
    connect(signUpLink, &QPushButton::clicked, this, [this] { setPageTo(SignInPages::SIGN_UP); });
    signUpRow->addWidget(signUpLink);
    signUpRow->addStretch(1);
    column->addWidget(m_signUpRow);

    m_magicAction = vantrelActionButton(QStringLiteral("Email magic link"), [this] { sendMagicLink(); }, content);
    m_magicAction->setObjectName(QStringLiteral("magicLinkAction"));
    column->addWidget(m_magicAction);

    m_signUpAction = vantrelActionButton(QStringLiteral("Sign up"), [this] { signUp(); }, content);
    m_signUpAction->setObjectName(QStringLiteral("signUpAction"));
    column->addWidget(m_signUpAction);
    column->addStretch(1);

    // Enter submits the current mode, as in any desktop form.
    for (QLineEdit* field : {m_email, m_password, m_confirmPassword}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            switch (m_currentPage) {
            case SignInPages::SIGN_IN: login(); break;
            case SignInPages::FORGOT_PASS: sendMagicLink(); break;
            case SignInPages::SIGN_UP: signUp(); break;
            }
        });
    }

    setPageTo(SignInPages::SIGN_IN);
}

QSize SignInPage::sizeHint() const
{
    return m_inDialog ? QSize(kBoxWidth, kBoxHeight) : QWidget::sizeHint();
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
    m_currentPage = page;
    const bool signIn = page == SignInPages::SIGN_IN;
    const bool forgot = page == SignInPages::FORGOT_PASS;
    const bool signUp = page == SignInPages::SIGN_UP;
    m_heading->setText(signInPagesName(page).replace(QLatin1Char('_'), QLatin1Char(' ')));
    m_modeIcon->setIcon(tintedIcon(signIn ? QStringLiteral("assets/icons/login.svg")
                                          : QStringLiteral("assets/icons/arrow_back.svg"),
                                   theme::primary, 24));
    m_modeIcon->setToolTip(signIn ? QString() : tr("Back to sign in"));
    m_passwordBox->setVisible(signIn || signUp);
    m_confirmBox->setVisible(signUp);
    m_forgot->setVisible(signIn);
    m_loginAction->setVisible(signIn);
    m_signUpRow->setVisible(signIn);
    m_magicAction->setVisible(forgot);
    m_signUpAction->setVisible(signUp);
}

bool SignInPage::validateFields()
{
    QString problem;
    if (m_email->text().isEmpty()) {
        problem = QStringLiteral("Email is required");
    } else if (m_password->text().isEmpty()) {
        problem = QStringLiteral("Password is required");
    } else if (m_currentPage == SignInPages::SIGN_UP && m_confirmPassword->text().isEmpty()) {
        problem = QStringLiteral("Confirm password is required");
    } else if (m_currentPage == SignInPages::SIGN_UP && m_password->text() != m_confirmPassword->text()) {
        problem = QStringLiteral("Password does not match");
    }
    if (problem.isEmpty()) return true;
    showError(this, problem);
    return false;
}

void SignInPage::setBusy(bool busy)
{
    m_busy = busy;
    for (QWidget* action : {m_loginAction, m_magicAction, m_signUpAction})
        if (QPushButton* b = actionButtonOf(action)) b->setEnabled(!busy);
    m_skip->setEnabled(!busy);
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

// Runs one account operation for the page: the page is busy meanwhile; a
// result of none navigates to the root, a message is shown as an error.
QCoro::Task<> runAccountOperation(QPointer<SignInPage> self, int which, QString email, QString password)
{
    std::optional<QString> message;
    try {
        AuthenticationHelper helper;
        if (which == 0)
            message = co_await helper.signIn(email, password);
        else
            message = co_await helper.signUp(email, password);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (message) {
        showError(self, *message);
    } else if (MyApp* app = MyApp::of(self)) {
        app->resetToRoot();
    }
}

} // namespace

void SignInPage::login()
{
    if (m_busy || !validateFields()) return;
    setBusy(true);
    [](QPointer<SignInPage> self, QString email, QString password) -> QCoro::Task<> {
        co_await runAccountOperation(self, 0, email, password);
        if (self) self->setBusy(false);  // still shown: the operation failed
    }(this, m_email->text(), m_password->text());
}

void SignInPage::signUp()
{
    if (m_busy || !validateFields()) return;
    setBusy(true);
    [](QPointer<SignInPage> self, QString email, QString password) -> QCoro::Task<> {
        co_await runAccountOperation(self, 1, email, password);
        if (self) self->setBusy(false);
    }(this, m_email->text(), m_password->text());
}

void SignInPage::sendMagicLink()
{
    if (m_busy) return;
    if (m_email->text().isEmpty()) {
        showError(this, QStringLiteral("Email is required"));
        return;
    }
    setBusy(true);
    [](QPointer<SignInPage> self, QString email) -> QCoro::Task<> {
        std::optional<QString> message;
        try {
            message = co_await AuthenticationHelper().sendPasswordResetEmail(email);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        self->setBusy(false);
        if (message) {
            showError(self, *message);
        } else {
            showSuccess(self, QStringLiteral("Email Sent successfully. Please check your email"));
            self->setPageTo(SignInPages::SIGN_IN);
        }
    }(this, m_email->text());
}

void SignInPage::skip()
{
    if (m_busy) return;
    setBusy(true);
    [](QPointer<SignInPage> self) -> QCoro::Task<> {
        try {
            Backend* backend = FirebaseHelper::backend();
            if (!backend) throw BackendException("The account service is not available.");
            if (!backend->currentUser()) co_await backend->signInAnonymously();
        } catch (const std::exception& e) {
            if (self) {
                self->setBusy(false);
                showError(self, QStringLiteral("Could not continue as a guest: %1").arg(QString::fromUtf8(e.what())));
            }
            co_return;
        }
        if (!self) co_return;
        self->goToRoot();
    }(this);
}

void loginDialog(const QWidget* context)
{
    showCenteredDialog(context, new SignInPage(nullptr, true));
}

} // namespace vantrel
