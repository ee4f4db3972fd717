#pragma once
// The typed input of one column in the row editor: a drop-down list for an
// enum, date (and time) buttons with pickers for date and date-time columns,
// a multi-line field for long texts (TEXT and BLOB types, JSON, wide
// columns, values too long or with line breaks for one line) and a one-line
// text field for everything else. A nullable column has a "NULL" toggle
// beside its input: checked, the value is NULL and the input is disabled.
// Every change hands the new value to the owner (none: NULL).
#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "sql/sql_records.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantrel {

using SQLFieldChanged = std::function<void(const QString&)>;
// A column's new value; none is NULL.
using SQLValueChanged = std::function<void(const std::optional<QString>&)>;

// The allowed values of an enum column type that are single words, in
// declaration order ("enum('a','b c','d')" gives a, d).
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
    SQLDateTimePicker(std::optional<QString> value, SQLFieldChanged onChanged, bool withTime, int fieldKey,
        QWidget* parent = nullptr, bool clearable = false);

    QPushButton* dateButton() const { return dateButton_; }
    QPushButton* timeButton() const { return timeButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    // Empties the value (the change callback gets an empty text).
    void clear();
    // The moment the pickers start from.
    QDateTime workingMoment() const;

    // What the pickers do when the user picks (also used by the popups).
    void pickDate(const QDate& day);
    void pickTime(const QTime& time);

    // Opens the popups (the buttons do this).
    QWidget* openDatePicker();
    QWidget* openTimePicker();

private:
    void updateLabels();

    std::optional<QDateTime> moment_;
    SQLFieldChanged onChanged_;
    QPushButton* dateButton_;
    QPushButton* timeButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
};

class SQLInputField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { ENUM, DATE_TIME, DATE, TEXT, LONG_TEXT };

    SQLInputField(SQLColumn column, std::optional<QString> value, SQLValueChanged onChanged, int fieldKey,
        QWidget* parent = nullptr);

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
    bool isNull() const;

    static constexpr int cornerRadius = 10;

private:
    void nullToggled(bool isNull);
    // The value the input holds, as it would be saved without the toggle.
    QString inputValue() const;
    void showNull(bool isNull);

    SQLColumn column_;
    Kind kind_;
    int fieldKey_;
    SQLValueChanged onChanged_;
    QComboBox* combo_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* textEdit_ = nullptr;
    SQLDateTimePicker* picker_ = nullptr;
    QCheckBox* nullToggle_ = nullptr;
};

} // namespace vantrel
