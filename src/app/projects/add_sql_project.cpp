#include "projects/add_sql_project.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "backend/firebase_database.h"
#include "shell/common_ui.h"
#include "shell/notices.h"
#include "shell/theme.h"
#include "sql/sql_helper.h"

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
};

std::optional<std::int64_t> wholeNumber(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return std::int64_t(value);
}

// Opens a connection with `creds` and drops it at once.
QCoro::Task<bool> canConnect(SQLCreds creds)
{
    try {
        std::shared_ptr<SQLHelper> helper = co_await SQLHelper::init(std::move(creds));
        const bool connected = helper != nullptr;
        helper.reset();
        co_return connected;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

DecoratedField::DecoratedField(const QString& label, QWidget* parent) : QWidget(parent), m_label(label)
{
    setObjectName(QStringLiteral("field") + label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addSpacing(8);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("input") + label);
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(42);
    m_edit->installEventFilter(this);
    column->addWidget(m_edit);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; padding-left: 12px;").arg(theme::error.name()));
    m_error->hide();
    column->addWidget(m_error);

    m_caption = new QLabel(label, this);
    m_caption->setObjectName(QStringLiteral("fieldLabel"));
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_caption->move(12, 0);
    m_caption->raise();
    connect(m_edit, &QLineEdit::textChanged, this, &DecoratedField::restyle);
    restyle();
}

void DecoratedField::setError(const QString& message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    restyle();
}

bool DecoratedField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) restyle();
    return QWidget::eventFilter(watched, event);
}

void DecoratedField::restyle()
{
    const bool failed = !m_error->isHidden();
    const bool focused = m_edit->hasFocus();
    const QColor border = failed ? theme::error : focused ? theme::primary : QColor(Qt::gray);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 6px 12px; "
                                         "background: white; font-size: 14px; }")
                              .arg(border.name()));
    // The label sits inside an empty, unfocused input and floats on the
    // border otherwise.
    const bool floating = focused || !m_edit->text().isEmpty();
    m_edit->setPlaceholderText(floating ? QString() : m_label);
    m_caption->setVisible(floating);
    m_caption->setStyleSheet(QStringLiteral("background: white; color: %1; font-size: 12px; padding: 0 4px;")
                                 .arg((failed ? theme::error : focused ? theme::primary : theme::muted).name()));
    m_caption->adjustSize();
}

DecoratedField* inputDecorationWithHint(const QString& label, QWidget* parent)
{
    return new DecoratedField(label, parent);
}

AddSQLProject::AddSQLProject(OnAdd onAdd, QWidget* parent) : QWidget(parent), m_onAdd(std::move(onAdd))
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
    auto* title = new QLabel(QStringLiteral("Create Connection"), box);
    title->setObjectName(QStringLiteral("sqlFormTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(theme::primary.name()));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(actions());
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

QWidget* AddSQLProject::actions()
{
    m_action = new QPushButton(QStringLiteral("Test"), this);
    m_action->setObjectName(QStringLiteral("sqlFormAction"));
    m_action->setProperty("role", "action");
    m_action->setMinimumSize(150, 36);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                                           "4px; padding: 6px 16px; font-size: 14px; }"
                                           "QPushButton:disabled { background: %2; }")
                                .arg(theme::primary.name(), theme::css(theme::withOpacity(theme::primary, 0.6))));
    auto* shadow = new QGraphicsDropShadowEffect(m_action);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 80));
    m_action->setGraphicsEffect(shadow);
    connect(m_action, &QPushButton::clicked, this, &AddSQLProject::pressAction);
    return m_action;
}

QWidget* AddSQLProject::messageView()
{
    auto* margin = new QWidget(this);
    margin->setObjectName(QStringLiteral("messageView"));
    auto* layout = new QVBoxLayout(margin);
    layout->setContentsMargins(0, 10, 0, 10);
    m_message = new QWidget(margin);
    m_message->setObjectName(QStringLiteral("messageBox"));
    m_message->setAttribute(Qt::WA_StyledBackground);
    auto* inner = new QVBoxLayout(m_message);
    inner->setContentsMargins(10, 10, 10, 10);
    m_messageText = new QLabel(m_message);
    m_messageText->setObjectName(QStringLiteral("messageText"));
    m_messageText->setWordWrap(true);
    inner->addWidget(m_messageText);
    layout->addWidget(m_message);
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
        m_fields.append(f);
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
    column->addStretch(1);
    return body;
}

DecoratedField* AddSQLProject::field(const QString& label) const
{
    for (DecoratedField* f : m_fields)
        if (f->label() == label) return f;
    return nullptr;
}

bool AddSQLProject::validate()
{
    bool valid = true;
    for (int i = 0; i < m_fields.size(); ++i) {
        DecoratedField* f = m_fields[i];
        QString message;
        if (f->text().isEmpty())
            message = kFieldSpecs[i].requiredMessage;
        else if (f->label() == QStringLiteral("Port") && !wholeNumber(f->text()))
            message = QStringLiteral("Should be number");
        f->setError(message);
        valid = valid && message.isEmpty();
    }
    return valid;
}

QCoro::Task<std::optional<SQLCreds>> AddSQLProject::checkConnection()
{
    if (!validate()) co_return std::nullopt;
    SQLCreds creds;
    creds.host = field(QStringLiteral("Host"))->text();
    creds.name = field(QStringLiteral("Name"))->text();
    creds.port = *wholeNumber(field(QStringLiteral("Port"))->text());
    creds.userName = field(QStringLiteral("Username"))->text();
    creds.password = field(QStringLiteral("Password"))->text();
    creds.databaseName = field(QStringLiteral("Database"))->text();
    creds.workspace = VantrelWorkspace::PERSONAL;
    // Nothing of the form is touched once the test has started: the form
    // may be gone when it completes.
    const bool connected = co_await canConnect(creds);
    if (!connected) co_return std::nullopt;
    co_return creds;
}

void AddSQLProject::pressAction()
{
    if (m_testing) return;
    runAction(this);
}

QCoro::Task<> AddSQLProject::runAction(QPointer<AddSQLProject> self)
{
    self->setTesting(true);
    const std::optional<SQLCreds> creds = co_await self->checkConnection();
    if (!self) co_return;
    self->setTesting(false);
    self->m_errorMessage = creds ? std::nullopt : std::optional<QString>(kConnectionError);
    if (self->m_isConnected && creds) {
        try {
            FirebaseDatabase().addSQLCreds(*creds);
        } catch (const std::exception& e) {
            // Nobody signed in: nothing could be saved.
            showError(self, QString::fromUtf8(e.what()));
            co_return;
        }
        showSuccess(self, QStringLiteral("Add Successfully"));
        const OnAdd onAdd = self->m_onAdd;
        closeDialog(self);
        if (onAdd) onAdd(*creds);
        co_return;
    }
    self->m_isConnected = creds.has_value();
    self->redraw();
}

void AddSQLProject::setTesting(bool testing)
{
    m_testing = testing;
    // The values under test stay as they are until the answer is in.
    for (DecoratedField* f : m_fields) f->edit()->setReadOnly(testing);
    m_action->setEnabled(!testing);
    if (testing) {
        m_action->setText(tr("Testing…"));
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
        redraw();
    }
}

void AddSQLProject::fieldChanged()
{
    m_errorMessage.reset();
    m_isConnected = false;
    redraw();
}

void AddSQLProject::redraw()
{
    if (!m_testing) m_action->setText(m_isConnected ? QStringLiteral("Save and connect") : QStringLiteral("Test"));
    if (m_errorMessage) {
        m_messageText->setText(*m_errorMessage);
        m_message->setStyleSheet(
            QStringLiteral("#messageBox { background: %1; }").arg(theme::css(theme::withOpacity(theme::error, 0.3))));
        m_message->parentWidget()->show();
    } else if (m_isConnected) {
        m_messageText->setText(kConnected);
        m_message->setStyleSheet(QStringLiteral("#messageBox { background: %1; }")
                                     .arg(theme::css(theme::withOpacity(theme::secondary, 0.3))));
        m_message->parentWidget()->show();
    } else {
        m_messageText->clear();
        m_message->parentWidget()->hide();
    }
}

} // namespace vantrel
