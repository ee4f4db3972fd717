#pragma once
// The side panel "Document details": the card of one document of the form,
// drawn again whenever the form changes. Holds its document by identity, so
// sorting or removing other documents does not change which one it shows.
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace vantrel {

class CreateDocument;
class CreateDocumentField;
class DocumentCard;

class DocumentDetailsPanel : public QWidget {
    Q_OBJECT
public:
    explicit DocumentDetailsPanel(std::shared_ptr<CreateDocument> document, QWidget* parent = nullptr);

    const std::shared_ptr<CreateDocument>& document() const { return document_; }
    DocumentCard* card() const { return card_; }
    // Draws the card again from the document.
    void redraw();
    // Closes the panel.
    void close();

signals:
    void structureChanged();
    void valueEdited();
    void removeRequested();

private:
    std::shared_ptr<CreateDocument> document_;
    QVBoxLayout* cardLayout_ = nullptr;
    DocumentCard* card_ = nullptr;
    // The field that "Add field" made, to be focused once drawn again.
    const CreateDocumentField* newField_ = nullptr;
};

} // namespace vantrel
