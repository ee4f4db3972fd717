#pragma once
// The editor of one field filter in the filter builder: the field box (any
// field path, typed or completed from the fields of the loaded documents),
// the operator menu, and the kind and text of the value with the line that
// says what will be compared.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "firestore_model/filter_fields.h"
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

    FilterFieldDataView(std::shared_ptr<QueryFieldFilter> filter, std::vector<FilterFieldChoice> choices,
        FilterValueContext context = {}, QWidget* parent = nullptr);
    ~FilterFieldDataView() override;

    // The operator entries for the field.
    QStringList fieldOptions() const;
    QComboBox* fieldMenu() const { return fieldMenu_; }
    QComboBox* operatorMenu() const { return operatorMenu_; }
    QComboBox* kindMenu() const { return kindMenu_; }
    QLineEdit* valueBox() const { return valueBox_; }
    QLabel* valueNote() const { return valueNote_; }
    // False, with the reason under the value box, while an operator is
    // chosen and the box gives no value ("Enter a value" when it is empty).
    bool checkValue();

signals:
    // The field filter changed (field, operator or value).
    void changed();
    // The view was redrawn at another height (an operator was chosen).
    void heightChanged();

private:
    void build();
    static void silence(QWidget* body);
    void chooseField(const FieldPath& path, const nlohmann::ordered_json& sample);
    void chooseOperator(int index);
    void chooseKind(int index);
    void valueEdited(const QString& text);
    void showValueMissing(const QString& why);

    std::shared_ptr<QueryFieldFilter> filter_;
    std::vector<FilterFieldChoice> choices_;
    FilterValueContext context_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
    QComboBox* fieldMenu_ = nullptr;
    QComboBox* operatorMenu_ = nullptr;
    QComboBox* kindMenu_ = nullptr;
    QLineEdit* valueBox_ = nullptr;
    QLabel* valueNote_ = nullptr;
};

// " - Select field:" and the field box of the builder: an editable menu of
// the choices (paths as the path writer quotes them, completed as typed);
// any other path can be typed. `onChosen` gets the path and its sample (an
// empty object for a path no document showed); a text that is no path shows
// why in `note` and chooses nothing.
QWidget* fieldDropDown(const std::vector<FilterFieldChoice>& choices, const std::optional<FieldPath>& current,
    std::function<void(const FieldPath&, const nlohmann::ordered_json&)> onChosen, QComboBox** menu, QWidget* parent);
// A label and a 240-wide menu with `hint`, preselecting `current`.
QWidget* labelledMenu(const QString& label, const QString& hint, const QStringList& entries,
    const std::optional<QString>& current, QComboBox** menu, QWidget* parent);

} // namespace vantrel
