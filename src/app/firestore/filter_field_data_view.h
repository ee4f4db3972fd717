#pragma once
// The editor of one field filter in the filter builder: the field menu, the
// operator menu for the field's type, and the value box with the line that
// says what will be compared.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "firestore_model/collection_table_controller.h"
#include "firestore_model/query_filter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantrel {

class FilterFieldDataView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 530;

    FilterFieldDataView(
        std::shared_ptr<QueryFieldFilter> filter, std::vector<FieldFilter> choices, QWidget* parent = nullptr);

    // The operator entries for the compared type.
    QStringList fieldOptions() const;
    QComboBox* fieldMenu() const { return fieldMenu_; }
    QComboBox* operatorMenu() const { return operatorMenu_; }
    QLineEdit* valueBox() const { return valueBox_; }
    QLabel* valueNote() const { return valueNote_; }
    // False, with "Enter a value" under the value box, while an operator is
    // chosen and the box is empty.
    bool checkValue();

signals:
    // The field filter changed (field, operator or value).
    void changed();
    // The view was redrawn at another height (an operator was chosen).
    void heightChanged();

private:
    void build();
    void chooseField(int index);
    void chooseOperator(int index);
    void valueEdited(const QString& text);
    void showValueMissing();

    std::shared_ptr<QueryFieldFilter> filter_;
    std::vector<FieldFilter> choices_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
    QComboBox* fieldMenu_ = nullptr;
    QComboBox* operatorMenu_ = nullptr;
    QLineEdit* valueBox_ = nullptr;
    QLabel* valueNote_ = nullptr;
};

// " - Select field:" and the field menu of the builder: the grid's columns,
// each one top-level field, preselecting `current` when it is one of them.
QWidget* fieldDropDown(const std::vector<FieldFilter>& choices, const std::optional<FieldPath>& current,
    QComboBox** menu, QWidget* parent);
// A label and a 240-wide menu with `hint`, preselecting `current`.
QWidget* labelledMenu(const QString& label, const QString& hint, const QStringList& entries,
    const std::optional<QString>& current, QComboBox** menu, QWidget* parent);

} // namespace vantrel
