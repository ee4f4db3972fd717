#pragma once
// The typed input of one column in the row editor: a drop-down list for an
// enum, a list of choices for a set, date (and time) buttons with pickers for
// date and date-time columns, the bytes view for binary columns, WKT for
// spatial ones, a validating editor for JSON, binary digits for BIT, a
// multi-line field for long texts (TEXT types, wide columns, values too long
// or with line breaks for one line) and a one-line text field for the rest. A nullable column has a "NULL" toggle
// beside its input: checked, the value is NULL and the input is disabled.
// Every change is told with valueChanged.
#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "sql/sql_records.h"
#include "sql/sql_value.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantrel {

// The allowed values of an enum or set column type, in declaration order,
// with the type's quoting undone ("enum('a','b c','it''s')" gives a, b c, it's).
QStringList enumEntries(const QString& columnType);

// A value of a date or date-time column read as a moment (a date alone means
// midnight); nothing for a text that is no such value.
std::optional<QDateTime> parseSQLDateTime(const std::optional<QString>& value);

// The days the date picker offers.
inline const QDate kFirstPickableDay{2000, 1, 1};
inline const QDate kLastPickableDay{2101, 1, 1};

// The date button and, when `withTime`, the time button, side by side.
class SQLDateTimePicker : public QWidget {
    Q_OBJECT
public:
    // `clearable`: the column accepts NULL, and a button empties the value.
    SQLDateTimePicker(std::optional<QString> value, bool withTime, int fieldKey, QWidget* parent = nullptr,
        bool clearable = false);

    QPushButton* dateButton() const { return dateButton_; }
    QPushButton* timeButton() const { return timeButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    // Empties the value (picked tells an empty text).
    void clear();
    // The moment the pickers start from.
    QDateTime workingMoment() const;

    // What the pickers do when the user picks (also used by the popups).
    void pickDate(const QDate& day);
    void pickTime(const QTime& time);

    // Opens the popups (the buttons do this).
    QWidget* openDatePicker();
    QWidget* openTimePicker();

signals:
    // The value as the pickers have made it; empty once cleared.
    void picked(const QString& text);

private:
    void updateLabels();

    // Reports `text` unless it is the value already held.
    void change(const QString& text);

    std::optional<QDateTime> moment_;
    // The value as text: a pick replaces only the part picked, so that
    // seconds and fractions stay as they were.
    std::optional<QString> text_;
    bool withTime_;
    QPushButton* dateButton_;
    QPushButton* timeButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
};

class SQLInputField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { ENUM, DATE_TIME, DATE, TEXT, LONG_TEXT, SET, BYTES, SPATIAL, JSON, BIT };

    SQLInputField(SQLColumn column, SQLValue value, int fieldKey, QWidget* parent = nullptr);

    // The input a column gets for `value` (a long value needs a multi-line field).
    static Kind kindOf(const SQLColumn& column, const std::optional<QString>& value = std::nullopt);
    // Longer texts than this, and wider columns, are edited on several lines.
    static constexpr int longTextLength = 1024;

    Kind kind() const { return kind_; }
    int fieldKey() const { return fieldKey_; }
    const SQLColumn& column() const { return column_; }
    QComboBox* comboBox() const { return combo_; }
    QLineEdit* lineEdit() const { return line_; }
    QPlainTextEdit* textEdit() const { return textEdit_; }
    SQLDateTimePicker* dateTimePicker() const { return picker_; }
    // The "NULL" toggle; none for a NOT NULL column.
    QCheckBox* nullToggle() const { return nullToggle_; }
    // The bytes of a binary column as the input holds them.
    const QByteArray& bytes() const { return bytes_; }
    QLabel* bytesSummary() const { return bytesSummary_; }
    QLabel* imagePreview() const { return imagePreview_; }
    QLabel* problem() const { return problem_; }
    bool isNull() const;
    // What "Load from file…" does with a chosen file; false when it cannot be read.
    bool loadBytesFrom(const QString& path);
    bool saveBytesTo(const QString& path) const;
    // Binary values up to this size are shown as hex that can be edited.
    static constexpr qsizetype kHexEditableBytes = 4096;

    static constexpr int cornerRadius = 10;

signals:
    // The column's new value (a NULL value for NULL).
    void valueChanged(const SQLValue& value);

private:
    // The input of each kind, made for the value shown (none: NULL).
    QWidget* enumInput(const std::optional<QString>& text);
    QWidget* setInput(const std::optional<QString>& text);
    QWidget* dateTimeInput(const std::optional<QString>& text);
    QWidget* lineInput(const std::optional<QString>& text);
    QWidget* multiLineInput(const std::optional<QString>& text, const SQLValue& value);
    void addNullToggle(QHBoxLayout* layout, bool isNull);
    void nullToggled(bool isNull);
    // The value the input holds, as it would be saved without the toggle.
    SQLValue inputValue() const;
    void showNull(bool isNull);
    // Typing into a field shown as NULL gives it a value again.
    void leaveNull();
    QWidget* bytesInput(const SQLValue& value);
    void setBytes(const QByteArray& bytes, bool report);
    // The typed text as a value of the column's kind; none (with the reason
    // shown) when it is not one.
    std::optional<SQLValue> parsedText(const QString& text) const;
    void reportText(const QString& text);

    SQLColumn column_;
    Kind kind_;
    int fieldKey_;
    QComboBox* combo_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* textEdit_ = nullptr;
    SQLDateTimePicker* picker_ = nullptr;
    QCheckBox* nullToggle_ = nullptr;
    QListWidget* setList_ = nullptr;
    QByteArray bytes_;
    QLabel* bytesSummary_ = nullptr;
    QLabel* imagePreview_ = nullptr;
    QLabel* problem_ = nullptr;
    std::uint32_t srid_ = 0;
};

} // namespace vantrel
