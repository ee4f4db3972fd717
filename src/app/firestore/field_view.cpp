#include "firestore/field_view.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/firestore/timestamp.h"
#include "core/date_format.h"
#include "firestore/document_card.h"
#include "firestore_model/create_document.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

namespace vantrel {

namespace {

// The time of day of a timestamp in local time, to the digit the value holds:
// "17:06:07", "17:06:07.123456". The picker keeps every digit; the button says
// what is stored.
QString timeOfDayText(const std::optional<Timestamp>& timestamp)
{
    if (!timestamp) return QStringLiteral("null");
    QString text = QDateTime::fromSecsSinceEpoch(timestamp->seconds()).toString(QStringLiteral("HH:mm:ss"));
    if (timestamp->nanoseconds() > 0) {
        QString fraction = QString::number(timestamp->nanoseconds()).rightJustified(9, QLatin1Char('0'));
        while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
        text += QLatin1Char('.') + fraction;
    }
    return text;
}

QLineEdit* lineEdit(const QString& placeholder, const QString& text, const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(placeholder);
    edit->setMinimumHeight(32);
    return edit;
}

QLabel* messageLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::error.name()));
    label->hide();
    return label;
}

void showMessage(QLabel* label, const std::optional<QString>& message)
{
    if (!label) return;
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

// The local days of the first and last instants the service takes.
QDate firstPickableDay()
{
    return QDateTime::fromSecsSinceEpoch(Timestamp::kMinSeconds).date();
}

QDate lastPickableDay()
{
    return QDateTime::fromSecsSinceEpoch(Timestamp::kMaxSeconds).date();
}

// A modal picker dialog with OK and Cancel; `body` goes above the buttons.
QDialog* pickerDialog(const QString& name, QWidget* body, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    body->setParent(dialog);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

} // namespace

FieldView::FieldView(std::shared_ptr<CreateDocumentField> field, QWidget* parent)
    : QFrame(parent), field_(std::move(field))
{
    setObjectName(QStringLiteral("fieldView"));
    // Never squeezed below its natural height: the form scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("fieldBox"));
    box->setStyleSheet(QStringLiteral("QFrame#fieldBox { border-left: 3px solid %1; background: %2; }")
                           .arg(theme::secondary.name(), theme::background.name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 4, 4);
    row->addWidget(keyTypeView(
        field_,
        [this](bool structural) {
            if (structural)
                emit structureChanged();
            else
                emit valueEdited();
        },
        box));
    const bool nestedCard
        = field_->type == CreateDocumentFieldType::MAP || field_->type == CreateDocumentFieldType::ARRAY;
    if (!nestedCard)
        row->addWidget(fieldInputView(), 1);
    else
        row->addStretch(1);
    auto* remove = new QToolButton(box);
    remove->setObjectName(QStringLiteral("removeFieldButton"));
    remove->setText(QStringLiteral("✕"));
    remove->setAutoRaise(true);
    remove->setToolTip(tr("Remove this field."));
    connect(remove, &QToolButton::clicked, this, &FieldView::removeRequested);
    row->addWidget(remove, 0, Qt::AlignTop);
    outer->addWidget(box);

    error_ = messageLabel(QStringLiteral("fieldError"), this);
    error_->setContentsMargins(12, 0, 0, 0);
    outer->addWidget(error_);
    showMessages();

    if (nestedCard) {
        auto* indent = new QHBoxLayout();
        indent->setContentsMargins(30, 0, 0, 0);
        auto* card = new DocumentCard(field_->nested(), false, true, this);
        connect(card, &DocumentCard::structureChanged, this, &FieldView::structureChanged);
        connect(card, &DocumentCard::valueEdited, this, &FieldView::valueEdited);
        connect(card, &DocumentCard::fieldAdded, this, &FieldView::fieldAdded);
        indent->addWidget(card);
        outer->addLayout(indent);
    }
}

QWidget* FieldView::keyTypeView(
    const std::shared_ptr<CreateDocumentField>& field, std::function<void(bool)> changed, QWidget* parent)
{
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("keyTypeView"));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    if (field->hasKey()) {
        auto* key = lineEdit(tr("Key"), field->key, QStringLiteral("fieldKey"), area);
        key->setFixedSize(100, 48);
        QObject::connect(key, &QLineEdit::textEdited, area, [field, changed](const QString& text) {
            field->key = text;
            changed(false);
        });
        row->addWidget(key);
    }
    auto* type = new QComboBox(area);
    type->setObjectName(QStringLiteral("fieldType"));
    type->setFixedWidth(130);
    takeWheelOnlyWhenFocused(type);
    for (CreateDocumentFieldType t : allFieldTypes()) type->addItem(fieldTypeName(t));
    type->setCurrentText(fieldTypeName(field->type));
    QObject::connect(type, &QComboBox::textActivated, area, [field, changed](const QString& name) {
        const std::optional<CreateDocumentFieldType> chosen = fieldTypeFromName(name);
        if (!chosen) return;
        field->setType(*chosen);
        changed(true);
    });
    row->addWidget(type);
    return area;
}

QWidget* FieldView::fieldInputView()
{
    auto* area = new QWidget(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    switch (field_->type) {
    case CreateDocumentFieldType::STRING:
        row->addWidget(
            typedInput(tr("Value"), QStringLiteral("fieldValue"), &CreateDocumentField::setText, area), 1);
        break;
    case CreateDocumentFieldType::NUMBER:
        row->addLayout(numberInput(area), 1);
        break;
    case CreateDocumentFieldType::REFERENCE:
        row->addWidget(typedInput(tr("Document path (cities/SF)"), QStringLiteral("fieldReference"),
                           &CreateDocumentField::setReference, area),
            1);
        break;
    case CreateDocumentFieldType::BYTES:
        addBytesInput(row, area);
        break;
    case CreateDocumentFieldType::BOOLEAN:
        row->addWidget(booleanInput(area));
        row->addStretch(1);
        break;
    case CreateDocumentFieldType::TIMESTAMP:
        addTimestampInput(row, area);
        row->addStretch(1);
        break;
    case CreateDocumentFieldType::GEOPOINT: {
        const GeoTexts geo = field_->geoTexts();
        row->addLayout(coordinateInput(tr("Latitude"), geo.latitude, QStringLiteral("fieldLatitude"),
                           QStringLiteral("latitudeError"), &CreateDocumentField::setLatitude, &latitudeError_, area),
            1);
        row->addLayout(coordinateInput(tr("Longitude"), geo.longitude, QStringLiteral("fieldLongitude"),
                           QStringLiteral("longitudeError"), &CreateDocumentField::setLongitude, &longitudeError_,
                           area),
            1);
        break;
    }
    case CreateDocumentFieldType::NULL_VALUE:
    case CreateDocumentFieldType::MAP:
    case CreateDocumentFieldType::ARRAY:
        row->addStretch(1);
        break;
    }
    return area;
}

QLineEdit* FieldView::typedInput(const QString& placeholder, const QString& name, TextSetter set, QWidget* area)
{
    auto* value = lineEdit(placeholder, field_->inputText(), name, area);
    connectTyping(value, set);
    return value;
}

void FieldView::connectTyping(QLineEdit* edit, TextSetter set)
{
    connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& text) {
        (field_.get()->*set)(text);
        showMessages();
        emit valueEdited();
    });
}

QVBoxLayout* FieldView::numberInput(QWidget* area)
{
    // Under the box, the kind the number is written as; the text decides
    // until the user picks one.
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* value = lineEdit(tr("Value"), field_->inputText(), QStringLiteral("fieldValue"), area);
    column->addWidget(value);
    auto* kind = new QComboBox(area);
    kind->setObjectName(QStringLiteral("numberKind"));
    kind->setToolTip(tr("Written as an integer or as a double"));
    takeWheelOnlyWhenFocused(kind);
    kind->addItems({QStringLiteral("integer"), QStringLiteral("double")});
    kind->setCurrentText(field_->numberKindName());
    column->addWidget(kind, 0, Qt::AlignLeft);
    connect(value, &QLineEdit::textEdited, this, [this, kind](const QString& text) {
        field_->setNumberText(text);
        const QSignalBlocker quiet(kind);
        kind->setCurrentText(field_->numberKindName());
        showMessages();
        emit valueEdited();
    });
    connect(kind, &QComboBox::activated, this, [this, kind](int index) {
        field_->setNumberKind(index == 0 ? ValueInputKind::INTEGER : ValueInputKind::DOUBLE);
        const QSignalBlocker quiet(kind);
        kind->setCurrentText(field_->numberKindName());
        showMessages();
        emit valueEdited();
    });
    return column;
}

void FieldView::addBytesInput(QHBoxLayout* row, QWidget* area)
{
    // Base64 or a file's content: the bytes never pass through a text
    // that could change them.
    auto* value = lineEdit(tr("Base64"), field_->inputText(), QStringLiteral("fieldBytes"), area);
    auto* length = new QLabel(area);
    length->setObjectName(QStringLiteral("bytesLength"));
    length->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
    const auto showLength = [this, length] {
        length->setText(std::holds_alternative<QByteArray>(field_->value)
                ? (field_->bytesLength() == 1 ? tr("1 byte") : tr("%1 bytes").arg(field_->bytesLength()))
                : QString());
    };
    showLength();
    connect(value, &QLineEdit::textEdited, this, [this, showLength](const QString& text) {
        field_->setBytesBase64(text);
        showLength();
        showMessages();
        emit valueEdited();
    });
    auto* load = new QPushButton(tr("Load from file…"), area);
    load->setObjectName(QStringLiteral("loadBytesButton"));
    connect(load, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Load bytes from file"));
        if (!path.isEmpty()) loadBytesFromFile(path);
    });
    row->addWidget(value, 1);
    row->addWidget(length);
    row->addWidget(load);
}

QComboBox* FieldView::booleanInput(QWidget* area)
{
    auto* value = new QComboBox(area);
    value->setObjectName(QStringLiteral("fieldBoolean"));
    takeWheelOnlyWhenFocused(value);
    value->addItems({tr("True"), tr("False")});
    const bool* b = std::get_if<bool>(&field_->value);
    value->setCurrentIndex(b && !*b ? 1 : 0);
    connect(value, &QComboBox::activated, this, [this](int index) {
        field_->setBoolean(index == 0);
        emit valueEdited();
    });
    return value;
}

void FieldView::addTimestampInput(QHBoxLayout* row, QWidget* area)
{
    const QDateTime moment = field_->moment();
    auto* date = new QPushButton(QStringLiteral("Date: ") + VantrelDateFormat::toDateFormat(moment), area);
    date->setObjectName(QStringLiteral("fieldDate"));
    auto* time = new QPushButton(QStringLiteral("Time: ") + timeOfDayText(field_->timestamp()), area);
    time->setObjectName(QStringLiteral("fieldTime"));
    connect(date, &QPushButton::clicked, this, &FieldView::openDatePicker);
    connect(time, &QPushButton::clicked, this, &FieldView::openTimePicker);
    row->addWidget(date);
    row->addWidget(time);
}

QVBoxLayout* FieldView::coordinateInput(const QString& placeholder, const QString& text, const QString& name,
    const QString& errorName, TextSetter set, QLabel** error, QWidget* area)
{
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLineEdit* edit = lineEdit(placeholder, text, name, area);
    connectTyping(edit, set);
    column->addWidget(edit);
    *error = messageLabel(errorName, area);
    column->addWidget(*error);
    return column;
}

void FieldView::loadBytesFromFile(const QString& path)
{
    // A document holds at most 1 MiB, a bytes value a little less.
    constexpr qint64 kMaxBytes = 1048487;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        field_->error = tr("Could not read %1: %2").arg(path, file.errorString());
    } else if (file.size() > kMaxBytes) {
        field_->error = tr("%1 is larger than a Firestore bytes value can be (1,048,487 bytes)").arg(path);
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            field_->error = tr("Could not read %1: %2").arg(path, file.errorString());
        else
            field_->setBytes(bytes);
    }
    showMessages();
    if (field_->error)
        emit valueEdited();
    else
        emit structureChanged(); // the box shows the new base64 and length
}

void FieldView::showMessages()
{
    std::optional<QString> rowMessage = field_->error;
    // A coordinate's message shows under its own box, not twice.
    if (latitudeError_ && rowMessage && (rowMessage == field_->latitudeError || rowMessage == field_->longitudeError))
        rowMessage.reset();
    showMessage(error_, rowMessage);
    showMessage(latitudeError_, field_->latitudeError);
    showMessage(longitudeError_, field_->longitudeError);
}

void FieldView::openDatePicker()
{
    QDateTime moment = field_->moment();
    if (!moment.isValid()) moment = QDateTime::currentDateTime();
    auto* calendar = new QCalendarWidget();
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setDateRange(firstPickableDay(), lastPickableDay());
    calendar->setSelectedDate(moment.date());
    // OK without another day chosen leaves the value exactly as it is.
    const QDate shown = calendar->selectedDate();
    QDialog* dialog = pickerDialog(QStringLiteral("datePicker"), calendar, this);
    connect(dialog, &QDialog::accepted, this, [this, calendar, shown] {
        if (calendar->selectedDate() == shown) return;
        field_->setTimestampDate(calendar->selectedDate());
        emit structureChanged(); // the buttons' texts change
    });
    dialog->open();
}

void FieldView::openTimePicker()
{
    QDateTime moment = field_->moment();
    if (!moment.isValid()) moment = QDateTime::currentDateTime();
    auto* edit = new QTimeEdit(moment.time());
    edit->setObjectName(QStringLiteral("timePickerEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss.zzz"));
    takeWheelOnlyWhenFocused(edit);
    const QTime shown = edit->time();
    QDialog* dialog = pickerDialog(QStringLiteral("timePicker"), edit, this);
    connect(dialog, &QDialog::accepted, this, [this, edit, shown] {
        const QTime picked = edit->time();
        if (picked == shown) return;
        // The digits below the millisecond are kept unless the milliseconds changed.
        std::optional<int> nanoseconds;
        if (picked.msec() != shown.msec()) nanoseconds = picked.msec() * 1000000;
        field_->setTimestampTime(picked, nanoseconds);
        emit structureChanged();
    });
    dialog->open();
}

} // namespace vantrel
