#include "sqlui/sql_input_field.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/date_format.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

namespace vantrel {

namespace {

QString outlineStyle()
{
    return QStringLiteral("border: 1px solid #BDBDBD; border-radius: %1px; background: white; padding: 0 10px;"
                          " min-height: 38px; color: #212121;")
        .arg(SQLInputField::cornerRadius);
}

QFrame* popupFrame(QWidget* anchor, const QString& name)
{
    auto* popup = new QFrame(anchor, Qt::Popup);
    popup->setObjectName(name);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #BDBDBD; }").arg(name));
    return popup;
}

void showBelow(QWidget* popup, QWidget* anchor)
{
    popup->adjustSize();
    popup->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    popup->show();
}

} // namespace

QStringList enumEntries(const QString& columnType)
{
    static const QRegularExpression entry(QStringLiteral("'(\\w+)'"));
    QStringList entries;
    auto it = entry.globalMatch(columnType);
    while (it.hasNext()) entries << it.next().captured(1);
    return entries;
}

std::optional<QDateTime> parseSQLDateTime(const std::optional<QString>& value)
{
    if (!value) return std::nullopt;
    const QString text = value->trimmed();
    if (text.size() >= 19) {
        QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (dt.isValid()) return dt;
    }
    if (text.size() == 10) {
        const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (day.isValid()) return QDateTime(day, QTime(0, 0));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

SQLDateTimePicker::SQLDateTimePicker(std::optional<QString> value, SQLFieldChanged onChanged, bool withTime,
    int fieldKey, QWidget* parent, bool clearable)
    : QWidget(parent), moment_(parseSQLDateTime(value)), onChanged_(std::move(onChanged))
{
    setProperty("fieldKey", fieldKey);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const QString style = QStringLiteral("QPushButton { %1 text-align: left; }").arg(outlineStyle());
    dateButton_ = new QPushButton(this);
    dateButton_->setObjectName(QStringLiteral("dateButton"));
    dateButton_->setStyleSheet(style);
    dateButton_->setCursor(Qt::PointingHandCursor);
    row->addWidget(dateButton_, 1);
    connect(dateButton_, &QPushButton::clicked, this, [this] { openDatePicker(); });
    if (withTime) {
        timeButton_ = new QPushButton(this);
        timeButton_->setObjectName(QStringLiteral("timeButton"));
        timeButton_->setStyleSheet(style);
        timeButton_->setCursor(Qt::PointingHandCursor);
        row->addWidget(timeButton_, 1);
        connect(timeButton_, &QPushButton::clicked, this, [this] { openTimePicker(); });
    }
    if (clearable) {
        clearButton_ = new QPushButton(QStringLiteral("\u00D7"), this);
        clearButton_->setObjectName(QStringLiteral("clearDateButton"));
        clearButton_->setToolTip(tr("Set to NULL"));
        clearButton_->setFixedWidth(32);
        clearButton_->setStyleSheet(style);
        clearButton_->setCursor(Qt::PointingHandCursor);
        row->addWidget(clearButton_);
        connect(clearButton_, &QPushButton::clicked, this, &SQLDateTimePicker::clear);
    }
    updateLabels();
}

void SQLDateTimePicker::clear()
{
    moment_.reset();
    updateLabels();
    if (onChanged_) onChanged_(QStringLiteral(""));
}

QDateTime SQLDateTimePicker::workingMoment() const
{
    return moment_ ? *moment_ : QDateTime::currentDateTime();
}

void SQLDateTimePicker::updateLabels()
{
    dateButton_->setText(moment_ ? VantrelDateFormat::toDateFormat(*moment_) : QString());
    if (timeButton_) timeButton_->setText(moment_ ? VantrelDateFormat::toTimeFormat(*moment_) : QString());
}

void SQLDateTimePicker::pickDate(const QDate& day)
{
    const QDateTime working = workingMoment();
    moment_ = QDateTime(day, QTime(working.time().hour(), working.time().minute(), 0));
    updateLabels();
    if (onChanged_) onChanged_(VantrelDateFormat::toSQLFormat(*moment_));
}

void SQLDateTimePicker::pickTime(const QTime& time)
{
    const QDateTime working = workingMoment();
    moment_ = QDateTime(working.date(), QTime(time.hour(), time.minute(), 0));
    updateLabels();
    if (onChanged_) onChanged_(VantrelDateFormat::toSQLFormat(*moment_));
}

QWidget* SQLDateTimePicker::openDatePicker()
{
    QFrame* popup = popupFrame(dateButton_, QStringLiteral("datePickerPopup"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* calendar = new QCalendarWidget(popup);
    calendar->setObjectName(QStringLiteral("datePicker"));
    calendar->setDateRange(kFirstPickableDay, kLastPickableDay);
    calendar->setSelectedDate(workingMoment().date()); // clamped to the range
    calendar->setGridVisible(false);
    layout->addWidget(calendar);
    QPointer<QFrame> guard = popup;
    auto pick = [this, guard](const QDate& day) {
        if (guard) guard->close();
        pickDate(day);
    };
    connect(calendar, &QCalendarWidget::clicked, this, pick);
    connect(calendar, &QCalendarWidget::activated, this, pick);
    showBelow(popup, dateButton_);
    return popup;
}

QWidget* SQLDateTimePicker::openTimePicker()
{
    QWidget* anchor = timeButton_ ? static_cast<QWidget*>(timeButton_) : dateButton_;
    QFrame* popup = popupFrame(anchor, QStringLiteral("timePickerPopup"));
    auto* layout = new QHBoxLayout(popup);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* edit = new QTimeEdit(popup);
    edit->setObjectName(QStringLiteral("timePicker"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    const QTime start = workingMoment().time();
    edit->setTime(QTime(start.hour(), start.minute()));
    layout->addWidget(edit);
    auto* ok = new QPushButton(tr("OK"), popup);
    ok->setObjectName(QStringLiteral("timePickerOk"));
    layout->addWidget(ok);
    QPointer<QFrame> guard = popup;
    connect(ok, &QPushButton::clicked, this, [this, guard, edit] {
        const QTime picked = edit->time();
        if (guard) guard->close();
        pickTime(picked);
    });
    showBelow(popup, anchor);
    return popup;
}

// ---------------------------------------------------------------------------

namespace {

// Types whose values may be far longer than one line holds.
bool holdsLongText(const SQLColumn& column)
{
    static const QStringList longTypes{QStringLiteral("tinytext"), QStringLiteral("text"), QStringLiteral("mediumtext"),
        QStringLiteral("longtext"), QStringLiteral("tinyblob"), QStringLiteral("blob"), QStringLiteral("mediumblob"),
        QStringLiteral("longblob"), QStringLiteral("json")};
    const QString type = column.dataType.toLower();
    if (longTypes.contains(type)) return true;
    // A wide CHAR or VARCHAR: "varchar(40000)".
    static const QRegularExpression declared(QStringLiteral("^(?:var)?(?:char|binary)\\((\\d+)\\)"));
    const QRegularExpressionMatch m = declared.match(column.columnType.toLower());
    return m.hasMatch() && m.captured(1).toLongLong() > SQLInputField::longTextLength;
}

} // namespace

SQLInputField::Kind SQLInputField::kindOf(const SQLColumn& column, const std::optional<QString>& value)
{
    const QString type = column.dataType.toLower();
    if (type == QLatin1String("enum")) return Kind::ENUM;
    if (type == QLatin1String("datetime") || type == QLatin1String("timestamp")) return Kind::DATE_TIME;
    if (type == QLatin1String("date")) return Kind::DATE;
    // One line would cut a value past QLineEdit's limit or join its lines.
    if (holdsLongText(column)) return Kind::LONG_TEXT;
    if (value
        && (value->size() > longTextLength || value->contains(QLatin1Char('\n')) || value->contains(QLatin1Char('\r'))))
        return Kind::LONG_TEXT;
    return Kind::TEXT;
}

SQLInputField::SQLInputField(
    SQLColumn column, std::optional<QString> value, SQLValueChanged onChanged, int fieldKey, QWidget* parent)
    : QWidget(parent),
      column_(std::move(column)),
      kind_(kindOf(column_, value)),
      fieldKey_(fieldKey),
      onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("sqlInputField"));
    setProperty("column", column_.name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const auto report = [this](const std::optional<QString>& v) {
        if (onChanged_) onChanged_(v);
    };
    QWidget* input = nullptr;
    switch (kind_) {
    case Kind::ENUM: {
        combo_ = new QComboBox(this);
        combo_->setObjectName(QStringLiteral("enumField"));
        combo_->addItems(enumEntries(column_.columnType));
        // A value that is not among the entries (NULL, or one with blanks)
        // leaves the list without a selection.
        combo_->setCurrentIndex(value ? combo_->findText(*value) : -1);
        combo_->setStyleSheet(QStringLiteral("QComboBox { %1 }").arg(outlineStyle()));
        takeWheelOnlyWhenFocused(combo_);
        connect(combo_, &QComboBox::activated, this, [this, report](int index) {
            if (index >= 0) report(combo_->itemText(index));
        });
        input = combo_;
        break;
    }
    case Kind::DATE_TIME:
    case Kind::DATE: {
        const bool clearable = !column_.notNull;
        picker_ = new SQLDateTimePicker(
            value,
            [this, report, clearable](const QString& text) {
                // The picker's "×" sets a nullable column to NULL, as the toggle does.
                if (text.isEmpty() && clearable && nullToggle_) {
                    nullToggle_->setChecked(true);
                    return;
                }
                report(text);
            },
            kind_ == Kind::DATE_TIME, fieldKey, this, clearable);
        input = picker_;
        break;
    }
    case Kind::TEXT: {
        line_ = new QLineEdit(this);
        line_->setObjectName(QStringLiteral("textField"));
        line_->setText(value.value_or(QString()));
        line_->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(outlineStyle()));
        connect(line_, &QLineEdit::textEdited, this, [report](const QString& text) {
            // An emptied field is an empty text, never an absent value.
            report(text.isNull() ? QStringLiteral("") : text);
        });
        input = line_;
        break;
    }
    case Kind::LONG_TEXT: {
        textEdit_ = new QPlainTextEdit(this);
        textEdit_->setObjectName(QStringLiteral("longTextField"));
        textEdit_->setPlainText(value.value_or(QString()));
        textEdit_->setTabChangesFocus(true);
        textEdit_->setMinimumHeight(120);
        textEdit_->setMaximumHeight(240);
        textEdit_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #BDBDBD; border-radius: %1px;"
                                                " background: white; padding: 4px 6px; color: #212121; }")
                                     .arg(cornerRadius));
        takeWheelOnlyWhenFocused(textEdit_);
        connect(textEdit_, &QPlainTextEdit::textChanged, this, [this, report] {
            const QString text = textEdit_->toPlainText();
            report(text.isNull() ? QStringLiteral("") : text);
        });
        input = textEdit_;
        break;
    }
    }
    layout->addWidget(input, 1);
    if (!column_.notNull) {
        nullToggle_ = new QCheckBox(QStringLiteral("NULL"), this);
        nullToggle_->setObjectName(QStringLiteral("nullToggle"));
        nullToggle_->setToolTip(tr("Checked: the value is NULL"));
        nullToggle_->setChecked(!value.has_value());
        layout->addWidget(nullToggle_, 0, kind_ == Kind::LONG_TEXT ? Qt::AlignTop : Qt::AlignVCenter);
        connect(nullToggle_, &QCheckBox::toggled, this, &SQLInputField::nullToggled);
        showNull(!value.has_value());
    }
}

bool SQLInputField::isNull() const
{
    return nullToggle_ && nullToggle_->isChecked();
}

QString SQLInputField::inputValue() const
{
    switch (kind_) {
    case Kind::ENUM:
        return combo_->currentIndex() >= 0 ? combo_->currentText() : QStringLiteral("");
    case Kind::DATE_TIME:
    case Kind::DATE:
        return QStringLiteral("");
    case Kind::TEXT:
        return line_->text().isNull() ? QStringLiteral("") : line_->text();
    case Kind::LONG_TEXT:
        return textEdit_->toPlainText().isNull() ? QStringLiteral("") : textEdit_->toPlainText();
    }
    return QStringLiteral("");
}

void SQLInputField::showNull(bool isNull)
{
    // A NULL shows as the toggle and a dimmed, slanted "NULL" in the emptied
    // input: never as an empty text.
    const QSignalBlocker blockLine(line_);
    const QSignalBlocker blockText(textEdit_);
    if (combo_) {
        if (isNull) combo_->setCurrentIndex(-1);
        combo_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
        combo_->setEnabled(!isNull);
    } else if (picker_) {
        picker_->setEnabled(!isNull);
    } else {
        QWidget* edit = line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(textEdit_);
        if (isNull) {
            if (line_) line_->clear();
            if (textEdit_) textEdit_->clear();
        }
        if (line_) line_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
        if (textEdit_) textEdit_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
        QFont f = edit->font();
        f.setItalic(isNull);
        edit->setFont(f);
        edit->setEnabled(!isNull);
    }
}

void SQLInputField::nullToggled(bool isNull)
{
    showNull(isNull);
    if (isNull) {
        if (onChanged_) onChanged_(std::nullopt);
        return;
    }
    // A value again: what the input offers, a first entry or a day to start from.
    if (combo_ && combo_->currentIndex() < 0 && combo_->count() > 0) combo_->setCurrentIndex(0);
    if (picker_) {
        picker_->pickDate(picker_->workingMoment().date()); // reports the value
        return;
    }
    if (onChanged_) onChanged_(inputValue());
    if (line_) line_->setFocus(Qt::OtherFocusReason);
    if (textEdit_) textEdit_->setFocus(Qt::OtherFocusReason);
}

} // namespace vantrel
