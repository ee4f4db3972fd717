#include "sqlui/sql_input_field.h"

#include <QBuffer>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/date_format.h"
#include "core/save_file.h"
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
    // enum('a','it''s','back\\slash'): quoted values, a quote doubled or escaped.
    QStringList entries;
    const qsizetype open = columnType.indexOf(QLatin1Char('('));
    if (open < 0) return entries;
    qsizetype i = open + 1;
    while (i < columnType.size()) {
        if (columnType[i] != QLatin1Char('\'')) {
            if (columnType[i] == QLatin1Char(')')) break;
            ++i;
            continue;
        }
        QString entry;
        ++i;
        while (i < columnType.size()) {
            const QChar c = columnType[i];
            if (c == QLatin1Char('\'') && i + 1 < columnType.size() && columnType[i + 1] == QLatin1Char('\'')) {
                entry += c;
                i += 2;
            } else if (c == QLatin1Char('\'')) {
                ++i;
                break;
            } else if (c == QLatin1Char('\\') && i + 1 < columnType.size()) {
                entry += columnType[i + 1];
                i += 2;
            } else {
                entry += c;
                ++i;
            }
        }
        entries << entry;
    }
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

SQLDateTimePicker::SQLDateTimePicker(
    std::optional<QString> value, bool withTime, int fieldKey, QWidget* parent, bool clearable)
    : QWidget(parent), moment_(parseSQLDateTime(value)), text_(moment_ ? value : std::nullopt), withTime_(withTime)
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
    text_.reset();
    updateLabels();
    emit picked(QStringLiteral(""));
}

QDateTime SQLDateTimePicker::workingMoment() const
{
    return moment_ ? *moment_ : QDateTime::currentDateTime();
}

void SQLDateTimePicker::updateLabels()
{
    dateButton_->setText(moment_ ? VantrelDateFormat::toDateFormat(*moment_) : QString());
    // 24-hour time with the seconds and any fraction the value holds.
    if (timeButton_) timeButton_->setText(moment_ && text_ ? text_->trimmed().mid(11) : QString());
}

void SQLDateTimePicker::change(const QString& text)
{
    if (text_ && *text_ == text) return;
    text_ = text;
    moment_ = parseSQLDateTime(text);
    updateLabels();
    emit picked(text);
}

void SQLDateTimePicker::pickDate(const QDate& day)
{
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    if (text_) {
        change(date + text_->trimmed().mid(10));
        return;
    }
    const QTime time = workingMoment().time();
    change(withTime_ ? date + QLatin1Char(' ')
                + QTime(time.hour(), time.minute(), time.second()).toString(QStringLiteral("HH:mm:ss"))
                     : date);
}

void SQLDateTimePicker::pickTime(const QTime& time)
{
    const QString clock = time.toString(QStringLiteral("HH:mm:ss"));
    const QString held = text_ ? text_->trimmed() : QString();
    if (held.size() >= 19) {
        // The fraction after the seconds stays.
        change(held.left(11) + clock + held.mid(19));
        return;
    }
    const QString date
        = held.size() >= 10 ? held.left(10) : workingMoment().date().toString(QStringLiteral("yyyy-MM-dd"));
    change(date + QLatin1Char(' ') + clock);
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
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    const QTime start = workingMoment().time();
    edit->setTime(QTime(start.hour(), start.minute(), start.second()));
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
    if (type == QLatin1String("set")) return Kind::SET;
    switch (sqlValueKindOf(column)) {
    case SQLValueKind::BYTES:
        return Kind::BYTES;
    case SQLValueKind::SPATIAL:
        return Kind::SPATIAL;
    case SQLValueKind::JSON:
        return Kind::JSON;
    case SQLValueKind::BIT:
        return Kind::BIT;
    default:
        break;
    }
    if (type == QLatin1String("datetime") || type == QLatin1String("timestamp")) return Kind::DATE_TIME;
    if (type == QLatin1String("date")) return Kind::DATE;
    // One line would cut a value past QLineEdit's limit or join its lines.
    if (holdsLongText(column)) return Kind::LONG_TEXT;
    if (value
        && (value->size() > longTextLength || value->contains(QLatin1Char('\n')) || value->contains(QLatin1Char('\r'))))
        return Kind::LONG_TEXT;
    return Kind::TEXT;
}

namespace {

QString multiLineStyle()
{
    return QStringLiteral("QPlainTextEdit { border: 1px solid #BDBDBD; border-radius: %1px;"
                          " background: white; padding: 4px 6px; color: #212121; }")
        .arg(SQLInputField::cornerRadius);
}

QPlainTextEdit* multiLineEdit(QWidget* parent, const QString& name, const QString& text)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setPlainText(text);
    edit->setTabChangesFocus(true);
    edit->setMinimumHeight(120);
    edit->setMaximumHeight(240);
    edit->setStyleSheet(multiLineStyle());
    takeWheelOnlyWhenFocused(edit);
    return edit;
}

// The JSON shown indented; the text as it is when it does not parse.
QString prettyJson(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || doc.isNull()) return text;
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
}

int bitWidth(const SQLColumn& column)
{
    static const QRegularExpression width(QStringLiteral("^bit\\((\\d+)\\)"));
    const QRegularExpressionMatch m = width.match(column.columnType.toLower());
    return m.hasMatch() ? m.captured(1).toInt() : 1;
}

} // namespace

SQLInputField::SQLInputField(SQLColumn column, SQLValue value, int fieldKey, QWidget* parent)
    : QWidget(parent),
      column_(std::move(column)),
      kind_(kindOf(column_, value.isNull() ? std::nullopt : std::optional<QString>(value.editorText()))),
      fieldKey_(fieldKey)
{
    setObjectName(QStringLiteral("sqlInputField"));
    setProperty("column", column_.name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    outer->addLayout(layout);
    const std::optional<QString> text = value.isNull() ? std::nullopt : std::optional<QString>(value.editorText());
    srid_ = value.srid();
    QWidget* input = nullptr;
    switch (kind_) {
    case Kind::ENUM:
        input = enumInput(text);
        break;
    case Kind::SET:
        input = setInput(text);
        break;
    case Kind::DATE_TIME:
    case Kind::DATE:
        input = dateTimeInput(text);
        break;
    case Kind::BYTES:
        input = bytesInput(value);
        break;
    case Kind::TEXT:
    case Kind::BIT:
        input = lineInput(text);
        break;
    case Kind::LONG_TEXT:
    case Kind::JSON:
    case Kind::SPATIAL:
        input = multiLineInput(text, value);
        break;
    }
    layout->addWidget(input, 1);
    if (!column_.notNull) addNullToggle(layout, value.isNull());
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("fieldProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #C62828;"));
    problem_->setWordWrap(true);
    problem_->hide();
    outer->addWidget(problem_);
    if (kind_ == Kind::SPATIAL) {
        auto* srid = new QLabel(tr("WKT, SRID %1").arg(srid_), this);
        srid->setObjectName(QStringLiteral("sridLabel"));
        outer->addWidget(srid);
    }
}

QWidget* SQLInputField::enumInput(const std::optional<QString>& text)
{
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("enumField"));
    combo_->addItems(enumEntries(column_.columnType));
    // A value that is not among the entries (NULL) leaves the list without a selection.
    combo_->setCurrentIndex(text ? combo_->findText(*text) : -1);
    combo_->setStyleSheet(QStringLiteral("QComboBox { %1 }").arg(outlineStyle()));
    takeWheelOnlyWhenFocused(combo_);
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        leaveNull();
        emit valueChanged(SQLValue(combo_->itemText(index)));
    });
    return combo_;
}

QWidget* SQLInputField::setInput(const std::optional<QString>& text)
{
    setList_ = new QListWidget(this);
    setList_->setObjectName(QStringLiteral("setField"));
    const QStringList chosen = text ? text->split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();
    for (const QString& entry : enumEntries(column_.columnType)) {
        auto* item = new QListWidgetItem(entry, setList_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(chosen.contains(entry) ? Qt::Checked : Qt::Unchecked);
    }
    setList_->setMaximumHeight(std::min(160, 24 * int(setList_->count()) + 8));
    takeWheelOnlyWhenFocused(setList_);
    connect(setList_, &QListWidget::itemChanged, this, [this] {
        leaveNull();
        emit valueChanged(inputValue());
    });
    return setList_;
}

QWidget* SQLInputField::dateTimeInput(const std::optional<QString>& text)
{
    const bool clearable = !column_.notNull;
    picker_ = new SQLDateTimePicker(text, kind_ == Kind::DATE_TIME, fieldKey_, this, clearable);
    connect(picker_, &SQLDateTimePicker::picked, this, [this, clearable](const QString& picked) {
        // The picker's "×" sets a nullable column to NULL, as the toggle does.
        if (picked.isEmpty() && clearable && nullToggle_) {
            nullToggle_->setChecked(true);
            return;
        }
        emit valueChanged(SQLValue(picked));
    });
    return picker_;
}

QWidget* SQLInputField::lineInput(const std::optional<QString>& text)
{
    line_ = new QLineEdit(this);
    line_->setObjectName(kind_ == Kind::BIT ? QStringLiteral("bitField") : QStringLiteral("textField"));
    line_->setText(text.value_or(QString()));
    line_->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(outlineStyle()));
    connect(line_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        leaveNull();
        reportText(typed);
    });
    return line_;
}

// Long texts, JSON (shown indented) and spatial values (as WKT).
QWidget* SQLInputField::multiLineInput(const std::optional<QString>& text, const SQLValue& value)
{
    const bool spatial = kind_ == Kind::SPATIAL;
    const QString shown = kind_ == Kind::JSON ? prettyJson(text.value_or(QString())) : text.value_or(QString());
    textEdit_ = multiLineEdit(this,
        kind_ == Kind::JSON ? QStringLiteral("jsonField")
            : spatial       ? QStringLiteral("wktField")
                            : QStringLiteral("longTextField"),
        shown);
    // A geometry the reader cannot write as WKT is shown, not edited.
    if (spatial && text && text->isEmpty()) {
        textEdit_->setPlainText(value.cellText());
        textEdit_->setReadOnly(true);
    }
    connect(textEdit_, &QPlainTextEdit::textChanged, this, [this] {
        if (textEdit_->isReadOnly()) return;
        leaveNull();
        reportText(textEdit_->toPlainText());
    });
    return textEdit_;
}

void SQLInputField::addNullToggle(QHBoxLayout* layout, bool isNull)
{
    const bool tall = textEdit_ || setList_ || kind_ == Kind::BYTES;
    nullToggle_ = new QCheckBox(QStringLiteral("NULL"), this);
    nullToggle_->setObjectName(QStringLiteral("nullToggle"));
    nullToggle_->setToolTip(tr("Checked: the value is NULL"));
    nullToggle_->setChecked(isNull);
    layout->addWidget(nullToggle_, 0, tall ? Qt::AlignTop : Qt::AlignVCenter);
    connect(nullToggle_, &QCheckBox::toggled, this, &SQLInputField::nullToggled);
    showNull(isNull);
}

QWidget* SQLInputField::bytesInput(const SQLValue& value)
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    bytesSummary_ = new QLabel(box);
    bytesSummary_->setObjectName(QStringLiteral("bytesSummary"));
    bytesSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(bytesSummary_);
    imagePreview_ = new QLabel(box);
    imagePreview_->setObjectName(QStringLiteral("imagePreview"));
    imagePreview_->hide();
    column->addWidget(imagePreview_);
    textEdit_ = multiLineEdit(box, QStringLiteral("hexField"), QString());
    textEdit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(textEdit_);
    auto* actions = new QHBoxLayout();
    auto* load = new QPushButton(tr("Load from file…"), box);
    load->setObjectName(QStringLiteral("loadBytesButton"));
    auto* save = new QPushButton(tr("Save to file…"), box);
    save->setObjectName(QStringLiteral("saveBytesButton"));
    actions->addWidget(load);
    actions->addWidget(save);
    if (!column_.notNull) {
        auto* setNull = new QPushButton(tr("Set NULL"), box);
        setNull->setObjectName(QStringLiteral("setNullButton"));
        actions->addWidget(setNull);
        connect(setNull, &QPushButton::clicked, this, [this] {
            if (nullToggle_) nullToggle_->setChecked(true);
        });
    }
    actions->addStretch(1);
    column->addLayout(actions);
    connect(load, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Load the value from a file"));
        if (!path.isEmpty() && !loadBytesFrom(path)) {
            problem_->setText(tr("%1 could not be read.").arg(path));
            problem_->show();
        }
    });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save the value to a file"));
        if (!path.isEmpty() && !saveBytesTo(path)) {
            problem_->setText(tr("%1 could not be written.").arg(path));
            problem_->show();
        }
    });
    connect(textEdit_, &QPlainTextEdit::textChanged, this, [this] {
        if (textEdit_->isReadOnly()) return;
        // Hex digits, blanks between them allowed.
        QString digits = textEdit_->toPlainText();
        digits.remove(QRegularExpression(QStringLiteral("\\s")));
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
        static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})*$"));
        if (!hex.match(digits).hasMatch()) {
            problem_->setText(tr("Type pairs of hex digits (0-9, A-F); the value is kept as it was until then."));
            problem_->show();
            return;
        }
        problem_->hide();
        leaveNull();
        setBytes(QByteArray::fromHex(digits.toLatin1()), true);
    });
    setBytes(value.isNull() ? QByteArray() : value.raw(), false);
    return box;
}

void SQLInputField::setBytes(const QByteArray& bytes, bool report)
{
    bytes_ = bytes;
    bytesSummary_->setText(bytes.size() == 1
            ? tr("1 byte")
            : tr("%1 bytes").arg(QLocale(QLocale::English).toString(qlonglong(bytes.size()))));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage image = bytes.isEmpty() ? QImage() : reader.read();
    imagePreview_->setVisible(!image.isNull());
    if (!image.isNull())
        imagePreview_->setPixmap(
            QPixmap::fromImage(image.scaled(240, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    if (!report) {
        // Large values are shown, not typed over.
        const QSignalBlocker block(textEdit_);
        const bool editable = bytes.size() <= kHexEditableBytes;
        textEdit_->setReadOnly(!editable);
        textEdit_->setPlainText(QString::fromLatin1(
            (editable ? bytes : bytes.left(kHexEditableBytes)).toHex(' ').toUpper() + (editable ? "" : " …")));
    }
    if (report) emit valueChanged(SQLValue::bytes(bytes));
}

bool SQLInputField::loadBytesFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    problem_->hide();
    leaveNull();
    setBytes(bytes, false);
    emit valueChanged(SQLValue::bytes(bytes));
    return true;
}

bool SQLInputField::saveBytesTo(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes_) != bytes_.size()) return false;
    return commitWhole(file);
}

std::optional<SQLValue> SQLInputField::parsedText(const QString& text) const
{
    problem_->hide();
    switch (kind_) {
    case Kind::BIT: {
        const std::optional<QByteArray> bits = sqlBitBytes(text, bitWidth(column_));
        if (!bits) {
            problem_->setText(tr("Type up to %1 binary digits (0 and 1).").arg(bitWidth(column_)));
            problem_->show();
            return std::nullopt;
        }
        return SQLValue(SQLValueKind::BIT, *bits);
    }
    case Kind::JSON: {
        QJsonParseError error;
        QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            problem_->setText(tr("Not valid JSON (%1 at character %2); nothing is saved for it until it is.")
                                  .arg(error.errorString())
                                  .arg(error.offset));
            problem_->show();
            return std::nullopt;
        }
        return SQLValue(text);
    }
    case Kind::SPATIAL:
        return SQLValue::geometryText(text.trimmed(), srid_);
    default:
        // An emptied field is an empty text, never an absent value.
        return SQLValue(text.isNull() ? QStringLiteral("") : text);
    }
}

void SQLInputField::reportText(const QString& text)
{
    if (const std::optional<SQLValue> value = parsedText(text)) emit valueChanged(*value);
}

bool SQLInputField::isNull() const
{
    return nullToggle_ && nullToggle_->isChecked();
}

SQLValue SQLInputField::inputValue() const
{
    switch (kind_) {
    case Kind::ENUM:
        return SQLValue(combo_->currentIndex() >= 0 ? combo_->currentText() : QStringLiteral(""));
    case Kind::SET: {
        QStringList chosen;
        for (int i = 0; i < setList_->count(); ++i)
            if (setList_->item(i)->checkState() == Qt::Checked) chosen << setList_->item(i)->text();
        return SQLValue(chosen.isEmpty() ? QStringLiteral("") : chosen.join(QLatin1Char(',')));
    }
    case Kind::DATE_TIME:
    case Kind::DATE:
        return SQLValue(QStringLiteral(""));
    case Kind::BYTES:
        return SQLValue::bytes(bytes_);
    case Kind::TEXT:
    case Kind::BIT:
        return parsedText(line_->text()).value_or(SQLValue(QStringLiteral("")));
    case Kind::LONG_TEXT:
    case Kind::JSON:
    case Kind::SPATIAL:
        return parsedText(textEdit_->toPlainText()).value_or(SQLValue(QStringLiteral("")));
    }
    return SQLValue(QStringLiteral(""));
}

void SQLInputField::showNull(bool isNull)
{
    // A NULL shows as the toggle and a dimmed, slanted "NULL" in the emptied
    // input: never as an empty text. The input stays open: typing into it
    // gives the column a value again.
    const QSignalBlocker blockLine(line_);
    const QSignalBlocker blockText(textEdit_);
    const QSignalBlocker blockList(setList_);
    if (combo_) {
        if (isNull) combo_->setCurrentIndex(-1);
        combo_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
    } else if (picker_) {
        picker_->setEnabled(!isNull);
    } else if (setList_) {
        if (isNull)
            for (int i = 0; i < setList_->count(); ++i) setList_->item(i)->setCheckState(Qt::Unchecked);
    } else if (kind_ == Kind::BYTES) {
        if (isNull) {
            bytes_.clear();
            textEdit_->clear();
            bytesSummary_->setText(QStringLiteral("NULL"));
            imagePreview_->hide();
        }
    } else {
        QWidget* edit = line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(textEdit_);
        if (isNull) {
            if (line_) line_->clear();
            if (textEdit_ && !textEdit_->isReadOnly()) textEdit_->clear();
        }
        if (line_) line_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
        if (textEdit_) textEdit_->setPlaceholderText(isNull ? QStringLiteral("NULL") : QString());
        QFont f = edit->font();
        f.setItalic(isNull);
        edit->setFont(f);
    }
}

void SQLInputField::leaveNull()
{
    if (!nullToggle_ || !nullToggle_->isChecked()) return;
    {
        const QSignalBlocker block(nullToggle_);
        nullToggle_->setChecked(false);
    }
    if (line_) line_->setPlaceholderText(QString());
    if (textEdit_) textEdit_->setPlaceholderText(QString());
    QWidget* edit = line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(textEdit_);
    if (edit) {
        QFont f = edit->font();
        f.setItalic(false);
        edit->setFont(f);
    }
    if (combo_) combo_->setPlaceholderText(QString());
}

void SQLInputField::nullToggled(bool isNull)
{
    showNull(isNull);
    if (isNull) {
        emit valueChanged(SQLValue::null(sqlValueKindOf(column_)));
        return;
    }
    // A value again: what the input offers, a first entry or a day to start from.
    if (combo_ && combo_->currentIndex() < 0 && combo_->count() > 0) combo_->setCurrentIndex(0);
    if (picker_) {
        picker_->pickDate(picker_->workingMoment().date()); // reports the value
        return;
    }
    if (kind_ == Kind::BYTES) setBytes(QByteArray(), false);
    emit valueChanged(inputValue());
    if (line_) line_->setFocus(Qt::OtherFocusReason);
    if (textEdit_) textEdit_->setFocus(Qt::OtherFocusReason);
}

} // namespace vantrel
