#include "projects/add_sql_project.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "backend/firebase_database.h"
#include "projects/keyring_choice.h"
#include "sql/sql_helper.h"
#include "sql/tls_trust.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/question_dialog.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

const QString kConnectionError = QStringLiteral("Error in Establishing a Database Connection");
const QString kConnected = QStringLiteral("Connection Established! Click on Save and connect to proceed.");

// The form's fields in order, with the message of an empty field.
struct FieldSpec {
    QString label;
    QString requiredMessage;
};
const FieldSpec kFieldSpecs[] = {
    {QStringLiteral("Name"), QStringLiteral("Name is required")},
    {QStringLiteral("Host"), QStringLiteral("Host is required")},
    {QStringLiteral("Port"), QStringLiteral("Port is required")},
    {QStringLiteral("Username"), QStringLiteral("Username is required")},
    {QStringLiteral("Password"), QStringLiteral("Password is required")},
    {QStringLiteral("Database"), QStringLiteral("Database is required")},
    // Optional: a PEM bundle trusted besides the system's certificates.
    {QStringLiteral("CA file"), QString()},
};

std::optional<std::int64_t> wholeNumber(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return std::int64_t(value);
}

// Opens a connection with `creds` and drops it at once.
QCoro::Task<AddSQLProject::ConnectionCheck> testConnection(SQLCreds creds)
{
    try {
        auto connecting = SQLHelper::open(creds);
        SQLHelper::Opened opened = co_await connecting;
        if (opened.helper) co_return AddSQLProject::ConnectionCheck{std::move(creds), {}, {}};
        co_return AddSQLProject::ConnectionCheck{std::nullopt, opened.refusal.value_or(QString()), opened.certificate};
    } catch (const std::exception& e) {
        co_return AddSQLProject::ConnectionCheck{std::nullopt, QString::fromUtf8(e.what()), {}};
    }
}

// A question of the form with Cancel and `confirm`; its parts are named
// after `name` ("<name>Dialog", "<name>Cancel", "<name>Confirm").
QuestionDialog formQuestion(const QString& name, const QString& title, const QString& confirm)
{
    return questionDialog({name + QStringLiteral("Dialog"), name + QStringLiteral("Cancel"),
                              name + QStringLiteral("Confirm")},
        title, QCoreApplication::translate("AddSQLProject", "Cancel"), confirm);
}

// A question's text, in plain words and wrapped.
QLabel* addQuestionText(const QuestionDialog& question, const QString& objectName, const QString& words)
{
    auto* text = new QLabel(words, question.dialog);
    text->setObjectName(objectName);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    question.body->addWidget(text);
    return text;
}

struct Saved {
    SQLCreds creds;
    QString documentId;
};

// A save after a test: what was saved, or the failed test.
struct Tested {
    std::optional<Saved> saved;
    AddSQLProject::ConnectionCheck check;
};

// Adds the settings as a new record, or changes the record `editing`; gives
// the record's id.
QCoro::Task<QString> storeCreds(SQLCreds creds, QString editing)
{
    if (editing.isEmpty()) {
        auto adding = FirebaseDatabase().addSQLCreds(creds);
        co_return co_await adding;
    }
    auto updating = FirebaseDatabase().updateSQLCreds(editing, creds);
    co_await updating;
    co_return editing;
}

// Tests the connection once more and saves it; gives the saved settings, or
// the failed test (then nothing is saved).
QCoro::Task<Tested> testAndSave(QCoro::Task<AddSQLProject::ConnectionCheck> checking, QString editing)
{
    AddSQLProject::ConnectionCheck check = co_await checking;
    if (!check.creds) co_return Tested{std::nullopt, std::move(check)};
    auto saving = storeCreds(*check.creds, editing);
    const QString id = co_await saving;
    co_return Tested{Saved{*check.creds, id}, {}};
}

QCoro::Task<std::optional<Saved>> saveUntested(SQLCreds creds, QString editing)
{
    auto saving = storeCreds(creds, editing);
    const QString id = co_await saving;
    co_return Saved{creds, id};
}

} // namespace

DecoratedField::DecoratedField(const QString& label, QWidget* parent) : QWidget(parent), label_(label)
{
    setObjectName(QStringLiteral("field") + label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addSpacing(8);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("input") + label);
    edit_->setAccessibleName(label);
    edit_->setMinimumHeight(42);
    edit_->installEventFilter(this);
    column->addWidget(edit_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; padding-left: 12px;").arg(theme::error.name()));
    error_->hide();
    column->addWidget(error_);

    caption_ = new QLabel(label, this);
    caption_->setObjectName(QStringLiteral("fieldLabel"));
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption_->move(12, 0);
    caption_->raise();
    connect(edit_, &QLineEdit::textChanged, this, &DecoratedField::restyle);
    restyle();
}

void DecoratedField::setError(const QString& message)
{
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    restyle();
}

void DecoratedField::setHint(const QString& hint)
{
    hint_ = hint;
    restyle();
}

bool DecoratedField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) restyle();
    return QWidget::eventFilter(watched, event);
}

void DecoratedField::restyle()
{
    const bool failed = !error_->isHidden();
    const bool focused = edit_->hasFocus();
    const QColor border = failed ? theme::error : focused ? theme::primary : QColor(Qt::gray);
    edit_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 6px 12px; "
                                        "background: white; font-size: 14px; }")
                             .arg(border.name()));
    // The label sits inside an empty, unfocused input and floats on the
    // border otherwise.
    const bool floating = focused || !edit_->text().isEmpty() || !hint_.isEmpty();
    edit_->setPlaceholderText(floating ? hint_ : label_);
    caption_->setVisible(floating);
    caption_->setStyleSheet(QStringLiteral("background: white; color: %1; font-size: 12px; padding: 0 4px;")
                                .arg((failed      ? theme::error
                                        : focused ? theme::primary
                                                  : theme::muted)
                                         .name()));
    caption_->adjustSize();
}

DecoratedField* inputDecorationWithHint(const QString& label, QWidget* parent)
{
    return new DecoratedField(label, parent);
}

AddSQLProject::AddSQLProject(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("addSQLProject"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The form fills the bottom 70 % of the panel.
    outer->addStretch(3);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("sqlFormBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#sqlFormBox { background: white; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* close = new QToolButton(box);
    close->setObjectName(QStringLiteral("closeSQLForm"));
    close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), theme::primary, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, [this] { closeDialog(this); });
    header->addWidget(close);
    title_ = new QLabel(QStringLiteral("Create Connection"), box);
    title_->setObjectName(QStringLiteral("sqlFormTitle"));
    title_->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(theme::primary.name()));
    header->addWidget(title_);
    header->addStretch(1);
    QWidget* action = actions();
    saveUntested_ = textButton(tr("Save without testing"), box);
    saveUntested_->setObjectName(QStringLiteral("sqlFormSaveUntested"));
    saveUntested_->hide();
    connect(saveUntested_, &QPushButton::clicked, this, &AddSQLProject::confirmSaveUntested);
    header->addWidget(saveUntested_);
    header->addWidget(action);
    column->addLayout(header);
    column->addWidget(messageView());

    auto* scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: white; }"));
    scroll->setWidget(formBody());
    column->addWidget(scroll, 1);
    outer->addWidget(box, 7);
    redraw();
}

AddSQLProject::AddSQLProject(SQLProjectEdit edit, QWidget* parent) : AddSQLProject(parent)
{
    title_->setText(tr("Edit Connection"));
    if (edit.current) {
        const SQLCreds& c = *edit.current;
        field(QStringLiteral("Name"))->edit()->setText(c.name);
        field(QStringLiteral("Host"))->edit()->setText(c.host);
        field(QStringLiteral("Port"))->edit()->setText(QString::number(c.port));
        field(QStringLiteral("Username"))->edit()->setText(c.userName);
        field(QStringLiteral("Database"))->edit()->setText(c.databaseName);
        field(QStringLiteral("CA file"))->edit()->setText(c.caFile);
        pin_ = c.pinnedCertificate;
        // The saved password is never put in the input: left empty, it stays.
        field(QStringLiteral("Password"))->setHint(tr("unchanged"));
    } else {
        // The saved settings cannot be read (the key of their secret is
        // gone): everything but the name and the host is entered again.
        field(QStringLiteral("Name"))->edit()->setText(edit.name);
        field(QStringLiteral("Host"))->edit()->setText(edit.host);
    }
    edit_ = std::move(edit);
    fieldChanged();
}

QWidget* AddSQLProject::actions()
{
    action_ = new QPushButton(QStringLiteral("Test"), this);
    action_->setObjectName(QStringLiteral("sqlFormAction"));
    action_->setProperty("role", "action");
    action_->setMinimumSize(150, 36);
    action_->setCursor(Qt::PointingHandCursor);
    action_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                                          "4px; padding: 6px 16px; font-size: 14px; }"
                                          "QPushButton:disabled { background: %2; }")
                               .arg(theme::primary.name(), theme::css(theme::withOpacity(theme::primary, 0.6))));
    auto* shadow = new QGraphicsDropShadowEffect(action_);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 80));
    action_->setGraphicsEffect(shadow);
    connect(action_, &QPushButton::clicked, this, &AddSQLProject::pressAction);
    return action_;
}

QWidget* AddSQLProject::messageView()
{
    auto* margin = new QWidget(this);
    margin->setObjectName(QStringLiteral("messageView"));
    auto* layout = new QVBoxLayout(margin);
    layout->setContentsMargins(0, 10, 0, 10);
    message_ = new QWidget(margin);
    message_->setObjectName(QStringLiteral("messageBox"));
    message_->setAttribute(Qt::WA_StyledBackground);
    auto* inner = new QVBoxLayout(message_);
    inner->setContentsMargins(10, 10, 10, 10);
    messageText_ = new QLabel(message_);
    messageText_->setObjectName(QStringLiteral("messageText"));
    messageText_->setWordWrap(true);
    messageText_->setMinimumHeight(messageText_->fontMetrics().lineSpacing());
    inner->addWidget(messageText_);
    // Below the heading: why the test could not connect, and what to do.
    reasonText_ = new QLabel(message_);
    reasonText_->setObjectName(QStringLiteral("connectionReason"));
    reasonText_->setTextFormat(Qt::PlainText);
    reasonText_->setWordWrap(true);
    reasonText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reasonText_->hide();
    inner->addWidget(reasonText_);
    trustCertificate_ = new QPushButton(tr("Trust this certificate\u2026"), message_);
    trustCertificate_->setObjectName(QStringLiteral("trustCertificate"));
    trustCertificate_->hide();
    connect(trustCertificate_, &QPushButton::clicked, this, &AddSQLProject::confirmTrustCertificate);
    inner->addWidget(trustCertificate_, 0, Qt::AlignLeft);
    // The box keeps its room while it has nothing to say: the fields below
    // stay where they are while the user types, and one message replaces
    // another in place.
    QSizePolicy keep = message_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    message_->setSizePolicy(keep);
    layout->addWidget(message_);
    return margin;
}

QWidget* AddSQLProject::formBody()
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("sqlFormBody"));
    body->setStyleSheet(QStringLiteral("#sqlFormBody { background: white; }"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const FieldSpec& spec : kFieldSpecs) {
        DecoratedField* f = inputDecorationWithHint(spec.label, body);
        fields_.append(f);
        connect(f->edit(), &QLineEdit::textChanged, this, &AddSQLProject::fieldChanged);
    }
    field(QStringLiteral("Password"))->edit()->setEchoMode(QLineEdit::Password);
    field(QStringLiteral("Port"))->setFixedWidth(150);

    column->addWidget(field(QStringLiteral("Name")));
    auto* hostRow = new QHBoxLayout;
    hostRow->setSpacing(10);
    hostRow->addWidget(field(QStringLiteral("Host")), 1, Qt::AlignTop);
    hostRow->addWidget(field(QStringLiteral("Port")), 0, Qt::AlignTop);
    column->addLayout(hostRow);
    column->addWidget(field(QStringLiteral("Username")));
    column->addWidget(field(QStringLiteral("Password")));
    column->addWidget(field(QStringLiteral("Database")));
    auto* caRow = new QHBoxLayout;
    caRow->setSpacing(10);
    DecoratedField* ca = field(QStringLiteral("CA file"));
    ca->edit()->setPlaceholderText(tr("Optional: a PEM file of the CA that signed the server's certificate"));
    caRow->addWidget(ca, 1, Qt::AlignTop);
    auto* choose = new QToolButton(body);
    choose->setObjectName(QStringLiteral("chooseCAFile"));
    choose->setText(tr("Choose\u2026"));
    connect(choose, &QToolButton::clicked, this, [this, ca] {
        const QString path = QFileDialog::getOpenFileName(this, tr("CA file"), ca->text(),
            tr("Certificates (*.pem *.crt *.cer);;All files (*)"));
        if (!path.isEmpty()) ca->edit()->setText(path);
    });
    caRow->addWidget(choose, 0, Qt::AlignBottom);
    column->addLayout(caRow);
    column->addStretch(1);
    return body;
}

DecoratedField* AddSQLProject::field(const QString& label) const
{
    for (DecoratedField* f : fields_)
        if (f->label() == label) return f;
    return nullptr;
}

bool AddSQLProject::validate()
{
    bool valid = true;
    for (int i = 0; i < fields_.size(); ++i) {
        DecoratedField* f = fields_[i];
        QString message;
        const bool keepsPassword = f->label() == QStringLiteral("Password") && edit_ && edit_->current;
        if (f->text().isEmpty() && !keepsPassword)
            message = kFieldSpecs[i].requiredMessage;
        else if (f->label() == QStringLiteral("Port") && !wholeNumber(f->text()))
            message = QStringLiteral("Should be number");
        else if (f->label() == QStringLiteral("CA file"))
            message = caFileProblem(f->text()).value_or(QString());
        f->setError(message);
        valid = valid && message.isEmpty();
    }
    return valid;
}

SQLCreds AddSQLProject::formCreds() const
{
    SQLCreds creds;
    creds.host = field(QStringLiteral("Host"))->text();
    creds.name = field(QStringLiteral("Name"))->text();
    creds.port = wholeNumber(field(QStringLiteral("Port"))->text()).value_or(0);
    creds.userName = field(QStringLiteral("Username"))->text();
    creds.password = field(QStringLiteral("Password"))->text();
    if (creds.password.isEmpty() && edit_ && edit_->current) creds.password = edit_->current->password;
    creds.databaseName = field(QStringLiteral("Database"))->text();
    creds.caFile = field(QStringLiteral("CA file"))->text();
    creds.pinnedCertificate = pin_;
    creds.workspace = VantrelWorkspace::PERSONAL;
    return creds;
}

QCoro::Task<AddSQLProject::ConnectionCheck> AddSQLProject::checkConnection()
{
    if (!validate()) co_return ConnectionCheck{};
    const SQLCreds creds = formCreds();
    // Nothing of the form is touched once the test has started: the form
    // may be gone when it completes.
    auto testing = testConnection(creds);
    co_return co_await testing;
}

void AddSQLProject::pressAction()
{
    if (testing_) return;
    // Once tested, a press tests the connection again and saves it.
    const bool save = isConnected_;
    setTesting(true);
    auto checking = checkConnection();
    if (!save) {
        runScreenTask(this, std::move(checking), [this](ConnectionCheck check) { connectionChecked(check); },
            {.busy = [this](bool on) { setTesting(on); }});
        return;
    }
    auto saving = testAndSave(std::move(checking), edit_ ? edit_->documentId : QString());
    runScreenTask(this, std::move(saving),
        [this](Tested result) {
            if (result.saved)
                saved(result.saved->creds, result.saved->documentId);
            else
                connectionChecked(result.check);
        },
        withKeyringChoice(this, [this] { pressAction(); },
            {.busy = [this](bool on) { setTesting(on); },
                .onError = [this](const Failure& failure) { saveFailed(failure.message); }}));
}

void AddSQLProject::saveFailed(const QString& message)
{
    // Nothing was stored: the form stays open with its values.
    errorMessage_ = message;
    connectionReason_.clear();
    shownCertificate_.reset();
    redraw();
    showError(this, message);
}

void AddSQLProject::connectionChecked(const ConnectionCheck& check)
{
    errorMessage_ = check.creds ? std::nullopt : std::optional<QString>(kConnectionError);
    connectionReason_ = check.reason;
    shownCertificate_ = check.certificate;
    isConnected_ = check.creds.has_value();
    redraw();
}

void AddSQLProject::saved(const SQLCreds& creds, const QString& documentId)
{
    showSuccess(this, edit_ ? tr("Saved \u201C%1\u201D").arg(creds.name) : QStringLiteral("Add Successfully"));
    // Closing only schedules the panel's end: it still lives to say so.
    closeDialog(this);
    emit added(creds, documentId);
}

void AddSQLProject::confirmSaveUntested()
{
    if (testing_ || !validate()) return;
    const SQLCreds creds = formCreds();
    const QuestionDialog question = formQuestion(
        QStringLiteral("saveUntested"), tr("Save without a working connection?"), tr("Save anyway"));
    QWidget* dialog = question.dialog;
    addQuestionText(question, QStringLiteral("saveUntestedText"),
        tr("Vantrel could not connect to %1:%2 with these settings. Save \u201C%3\u201D anyway? "
           "Opening it will fail until the server accepts the connection.")
            .arg(creds.host)
            .arg(creds.port)
            .arg(creds.name));
    // The question belongs to this form: once the form is gone, its answer does nothing.
    connect(question.confirm, &QPushButton::clicked, this, [this, dialog, creds] {
        closeDialog(dialog);
        if (testing_) return;
        auto saving = saveUntested(creds, edit_ ? edit_->documentId : QString());
        runScreenTask(this, std::move(saving),
            [this](std::optional<Saved> result) {
                if (result) saved(result->creds, result->documentId);
            },
            {.busy = [this](bool on) { setTesting(on); },
                .onError = [this](const Failure& failure) { saveFailed(failure.message); }});
    });
    showCenteredDialog(this, dialog);
}

void AddSQLProject::confirmTrustCertificate()
{
    if (testing_ || !shownCertificate_) return;
    const ServerCertificate cert = *shownCertificate_;
    const QuestionDialog question
        = formQuestion(QStringLiteral("trustCertificate"), tr("Trust this certificate?"), tr("Trust"));
    QWidget* dialog = question.dialog;
    addQuestionText(question, QStringLiteral("trustCertificateText"),
        tr("Connections of this project will accept this certificate, and only this one, whoever signed it and "
           "whichever host it names. Trust it only if you know it is the server's.\n\n%1")
            .arg(certificateText(cert)))
        ->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The question belongs to this form: once the form is gone, its answer does nothing.
    connect(question.confirm, &QPushButton::clicked, this, [this, dialog, cert] {
        closeDialog(dialog);
        if (testing_) return;
        pin_ = cert.sha256;
        shownCertificate_.reset();
        isConnected_ = false;
        pressAction();
    });
    showCenteredDialog(this, dialog);
}

void AddSQLProject::setTesting(bool testing)
{
    testing_ = testing;
    // The values under test stay as they are until the answer is in.
    for (DecoratedField* f : fields_) f->edit()->setReadOnly(testing);
    action_->setEnabled(!testing);
    if (testing) {
        action_->setText(tr("Testing…"));
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
        redraw();
    }
}

void AddSQLProject::fieldChanged()
{
    errorMessage_.reset();
    connectionReason_.clear();
    shownCertificate_.reset();
    isConnected_ = false;
    redraw();
}

void AddSQLProject::redraw()
{
    if (!testing_) action_->setText(isConnected_ ? QStringLiteral("Save and connect") : QStringLiteral("Test"));
    // Only a failed test offers to save anyway; a form never tested is tested first.
    if (saveUntested_) saveUntested_->setVisible(!testing_ && errorMessage_ == kConnectionError);
    reasonText_->setText(connectionReason_);
    reasonText_->setVisible(errorMessage_ && !connectionReason_.isEmpty());
    trustCertificate_->setVisible(!testing_ && errorMessage_ && shownCertificate_);
    if (errorMessage_) {
        messageText_->setText(*errorMessage_);
        message_->setStyleSheet(
            QStringLiteral("#messageBox { background: %1; }").arg(theme::css(theme::withOpacity(theme::error, 0.3))));
        message_->show();
    } else if (isConnected_) {
        messageText_->setText(kConnected);
        message_->setStyleSheet(QStringLiteral("#messageBox { background: %1; }")
                                    .arg(theme::css(theme::withOpacity(theme::secondary, 0.3))));
        message_->show();
    } else {
        messageText_->clear();
        message_->hide();
    }
}

} // namespace vantrel
