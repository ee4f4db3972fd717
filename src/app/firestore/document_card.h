#pragma once
// An expandable card of one document of the form (or of the nested document
// of a map or list field): "Add field", optionally "Remove document", and one
// field row per field.
#include <QFrame>
#include <memory>

namespace vantrel {

class CreateDocument;

class DocumentCard : public QFrame {
    Q_OBJECT
public:
    DocumentCard(std::shared_ptr<CreateDocument> document, bool removable, bool expanded, QWidget* parent = nullptr);

    const std::shared_ptr<CreateDocument>& document() const { return document_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

signals:
    void structureChanged();
    void valueEdited();
    void removeRequested();
    void expandedChanged(bool expanded);

private:
    std::shared_ptr<CreateDocument> document_;
    QWidget* content_ = nullptr;
};

} // namespace vantrel
