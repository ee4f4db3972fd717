#pragma once
// An expandable card of one document of the form (or of the nested document
// of a map or list field): "Add field", optionally "Remove document", and one
// field row per field.
#include <QFrame>
#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vantrel {

class CreateDocument;
class CreateDocumentField;
class FieldView;

class DocumentCard : public QFrame {
    Q_OBJECT
public:
    DocumentCard(std::shared_ptr<CreateDocument> document, bool removable, bool expanded, QWidget* parent = nullptr);

    const std::shared_ptr<CreateDocument>& document() const { return document_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);
    // Puts keyboard focus on the key box of `field` (its type box when it
    // has no key, as a list item), wherever it is in this card; false when
    // the card does not show it.
    bool focusField(const CreateDocumentField* field);

signals:
    void structureChanged();
    // "Add field" made `field` (here or in a nested card); structureChanged
    // follows, and whoever draws the card again may focus it.
    void fieldAdded(const vantrel::CreateDocumentField* field);
    void valueEdited();
    void removeRequested();
    void expandedChanged(bool expanded);

private:
    void onValueEdited();
    // The parts of the card: the header row (its id input puts its message
    // into `idError`), and the field rows under it.
    QHBoxLayout* header(QToolButton* arrow, bool removable, QLabel** idError);
    QLineEdit* idInput(QLabel** idError);
    QWidget* fieldRows();
    FieldView* fieldRow(const std::shared_ptr<CreateDocumentField>& field, QWidget* content);

    std::shared_ptr<CreateDocument> document_;
    QWidget* content_ = nullptr;
};

} // namespace vantrel
