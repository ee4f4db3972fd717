#include "sqlui/sql_input_field.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/date_format.h"
#include "ui/theme.h"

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

SQLInputField::Kind SQLInputField::kindOf(const SQLColumn& column)
{
    const QString type = column.dataType.toLower();
    if (type == QLatin1String("enum")) return Kind::ENUM;
    if (type == QLatin1String("datetime") || type == QLatin1String("timestamp")) return Kind::DATE_TIME;
    if (type == QLatin1String("date")) return Kind::DATE;
    return Kind::TEXT;
}

SQLInputField::SQLInputField(
    SQLColumn column, std::optional<QString> value, SQLFieldChanged onChanged, int fieldKey, QWidget* parent)
    : QWidget(parent), column_(std::move(column)), kind_(kindOf(column_)), fieldKey_(fieldKey)
{
    setObjectName(QStringLiteral("sqlInputField"));
    setProperty("column", column_.name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (kind_) {
    case Kind::ENUM: {
        combo_ = new QComboBox(this);
        combo_->setObjectName(QStringLiteral("enumField"));
        combo_->addItems(enumEntries(column_.columnType));
        // A value that is not among the entries (NULL, or one with blanks)
        // leaves the list without a selection.
        combo_->setCurrentIndex(value ? combo_->findText(*value) : -1);
        combo_->setStyleSheet(QStringLiteral("QComboBox { %1 }").arg(outlineStyle()));
        connect(combo_, &QComboBox::activated, this, [this, onChanged](int index) {
            if (index >= 0 && onChanged) onChanged(combo_->itemText(index));
        });
        layout->addWidget(combo_);
        break;
    }
    case Kind::DATE_TIME:
    case Kind::DATE:
        picker_ = new SQLDateTimePicker(value, onChanged, kind_ == Kind::DATE_TIME, fieldKey, this, !column_.notNull);
        layout->addWidget(picker_);
        break;
    case Kind::TEXT: {
        line_ = new QLineEdit(this);
        line_->setObjectName(QStringLiteral("textField"));
        line_->setText(value.value_or(QString()));
        line_->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(outlineStyle()));
        connect(line_, &QLineEdit::textEdited, this, [onChanged](const QString& text) {
            // An emptied field is an empty text, never an absent value.
            if (onChanged) onChanged(text.isNull() ? QStringLiteral("") : text);
        });
        layout->addWidget(line_);
        break;
    }
    }
}

} // namespace vantrel
