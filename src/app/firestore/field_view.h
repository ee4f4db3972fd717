#pragma once
// One field row of the document form: key and type inputs, the value input
// of the field's kind, the remove button and the field's message; a map or
// list field holds the card of its nested document below the row.
#include <QFrame>
#include <memory>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantrel {

class CreateDocumentField;

class FieldView : public QFrame {
    Q_OBJECT
public:
    explicit FieldView(std::shared_ptr<CreateDocumentField> field, QWidget* parent = nullptr);

    const std::shared_ptr<CreateDocumentField>& field() const { return field_; }
    // The date and time pickers are opened as modal dialogs named "datePicker"
    // and "timePicker"; a test reaches them through these.
    void openDatePicker();
    void openTimePicker();
    // "Load from file…" of a BYTES field, once the file is chosen.
    void loadBytesFromFile(const QString& path);

    // Key and type inputs of `field` (also the table header's template).
    // `changed(bool structural)` runs after each edit.
    static QWidget* keyTypeView(const std::shared_ptr<CreateDocumentField>& field,
        std::function<void(bool structural)> changed, QWidget* parent);
    // Shows the field's messages as the model now has them.
    void showMessages();

signals:
    // The kind changed, or nested fields were added or removed: redraw.
    void structureChanged();
    // "Add field" of the nested card made `field`.
    void fieldAdded(const vantrel::CreateDocumentField* field);
    // A value or key was typed: the table cells may change.
    void valueEdited();
    void removeRequested();

private:
    using TextSetter = void (CreateDocumentField::*)(const QString&);

    // The value input of the field's type, one builder per type.
    QWidget* fieldInputView();
    QLineEdit* typedInput(const QString& placeholder, const QString& name, TextSetter set, QWidget* area);
    // Each edit of `edit` goes to the field through `set`.
    void connectTyping(QLineEdit* edit, TextSetter set);
    QVBoxLayout* numberInput(QWidget* area);
    void addBytesInput(QHBoxLayout* row, QWidget* area);
    QComboBox* booleanInput(QWidget* area);
    void addTimestampInput(QHBoxLayout* row, QWidget* area);
    // A coordinate's box with its own message under it.
    QVBoxLayout* coordinateInput(const QString& placeholder, const QString& text, const QString& name,
        const QString& errorName, TextSetter set, QLabel** error, QWidget* area);

    std::shared_ptr<CreateDocumentField> field_;
    QLabel* error_ = nullptr;
    QLabel* latitudeError_ = nullptr;
    QLabel* longitudeError_ = nullptr;
};

} // namespace vantrel
