#pragma once
// The form that creates a collection or documents, or edits one document:
// the collection's documents as a table or as a tree of cards, one document
// at a time in the side panel "Document details", and "Save", which writes
// every document that passes its checks and keeps the rest for correction.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>

#include "admin/firestore/firestore.h"
#include "firestore/document_details_panel.h"
#include "firestore_model/create_collection.h"
#include "widgets/data_grid.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

enum class CreateCollectionViewTabs { TABLE_VIEW, TREE_VIEW };
enum class CreateColumnMenuItem { remove };

class AddCollectionDialog : public QWidget {
    Q_OBJECT
public:
    // `newCollection`: the Collection Id can be edited. `collection`: the
    // document to edit (its first document opens in the side panel).
    AddCollectionDialog(const QString& title, const QString& collectionPath, Firestore firestore, bool newCollection,
        std::optional<CreateCollection> collection = std::nullopt, QWidget* parent = nullptr);
    ~AddCollectionDialog() override;

    CreateCollection& collection() { return collection_; }
    const QStringList& columnKeys() const { return columnKeys_; }
    CreateCollectionViewTabs currentTab() const { return currentTab_; }
    const std::shared_ptr<CreateDocumentField>& newField() const { return newField_; }
    // The open side panel, if any.
    DocumentDetailsPanel* dialogController() const { return dialogController_; }
    DataGrid* documentTable() const { return table_; }
    bool isSaving() const { return saving_; }

    void addNewDocument();
    // Opens the side panel for `document`.
    void addCollectionDialog(std::shared_ptr<CreateDocument> document);
    void changeTab(CreateCollectionViewTabs tab);
    // "Add New Field" of the table header.
    void addNewField();
    // "Remove" of a field column's menu.
    void removeColumn(const QString& key);
    // Draws the form again from the model and tells the side panel to redraw
    // (it closes when its document is gone).
    void updateState();
    void save();

    QPushButton* reloadButton() const { return reloadButton_; }

signals:
    // The back arrow, or a save that wrote every document.
    void closed();
    // A save wrote these documents of the collection at `collectionPath`.
    void documentsSaved(const QString& collectionPath, const QStringList& ids);
    // "Reload document" after a save found the document changed elsewhere.
    void reloadRequested(const QString& id);

private:
    // The parts of the form: the header (back, title, Reload document,
    // Save), the collection id with "Add Document", the view tabs.
    QHBoxLayout* header(const QString& title);
    QHBoxLayout* collectionIdRow(const QString& collectionPath, bool newCollection);
    QWidget* tabs();
    QWidget* tableHeader(QWidget* parent);
    QWidget* documentTable(QWidget* parent);
    QWidget* documentTree(QWidget* parent);
    void fillTable();
    void showCollectionError();

    Firestore firestore_;
    CreateCollection collection_;
    QStringList columnKeys_;
    CreateCollectionViewTabs currentTab_ = CreateCollectionViewTabs::TABLE_VIEW;
    std::shared_ptr<CreateDocumentField> newField_;
    QPointer<DocumentDetailsPanel> dialogController_;
    bool saving_ = false;

    QPushButton* saveButton_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    QLineEdit* collectionIdInput_ = nullptr;
    QLabel* collectionIdError_ = nullptr;
    QPushButton* tableTab_ = nullptr;
    QPushButton* treeTab_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<DataGrid> table_;
    // The documents of the table's rows, by row key.
    std::vector<std::shared_ptr<CreateDocument>> tableDocuments_;
    // The tree's open cards, kept across redraws.
    std::set<const CreateDocument*> expanded_;
    // The field that "Add field" of a tree card made, to be focused once
    // the tree is drawn again.
    const CreateDocumentField* addedField_ = nullptr;
};

} // namespace vantrel
