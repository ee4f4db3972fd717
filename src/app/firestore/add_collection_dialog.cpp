#include "firestore/add_collection_dialog.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "admin/firestore/collection_reference.h"
#include "firestore/document_card.h"
#include "firestore/document_details_panel.h"
#include "firestore/field_view.h"
#include "firestore_model/firestore_error_text.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/data_grid.h"
#include "widgets/widget_colors.h"

namespace vantrel {

namespace {

const QString kRemoveAction = QStringLiteral("remove");
const QString kOpenAction = QStringLiteral("open");

std::shared_ptr<CreateDocumentField> emptyTemplate()
{
    return std::make_shared<CreateDocumentField>(QString(), CreateDocumentFieldType::STRING, QString());
}

} // namespace

AddCollectionDialog::AddCollectionDialog(const QString& title, const QString& collectionPath, Firestore firestore,
    bool newCollection, std::optional<CreateCollection> collection, QWidget* parent)
    : QWidget(parent),
      firestore_(std::move(firestore)),
      collection_(collection ? std::move(*collection) : CreateCollection()),
      newField_(emptyTemplate())
{
    setObjectName(QStringLiteral("addCollectionDialog"));
    collection_.collectionId = collectionPath;
    if (collection_.database.isEmpty()) collection_.database = firestore_.formattedDatabaseName();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(0);

    layout->addLayout(header(title));
    layout->addWidget(dividerCanvasColor(this));
    layout->addSpacing(30);
    layout->addLayout(collectionIdRow(collectionPath, newCollection));
    layout->addWidget(tabs());

    auto* body = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body, 1);
    updateState();

    if (!collection_.documents.empty()) {
        std::shared_ptr<CreateDocument> first = collection_.documents.front();
        QTimer::singleShot(0, this, [this, first] { addCollectionDialog(first); });
    }
}

QHBoxLayout* AddCollectionDialog::header(const QString& title)
{
    auto* header = new QHBoxLayout();
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("formBackButton"));
    back->setArrowType(Qt::LeftArrow);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &AddCollectionDialog::closed);
    header->addWidget(back);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("formTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    header->addWidget(heading, 1);
    saveButton_ = textButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(widget_colors::blue.name()));
    connect(saveButton_, &QPushButton::clicked, this, &AddCollectionDialog::save);
    // Shown once a save finds the document changed elsewhere since it was read.
    reloadButton_ = textButton(tr("Reload document"), this);
    reloadButton_->setObjectName(QStringLiteral("reloadDocumentButton"));
    reloadButton_->setToolTip(tr("Read the stored document again; the changes made here are dropped"));
    reloadButton_->hide();
    connect(reloadButton_, &QPushButton::clicked, this,
        [this] { emit reloadRequested(reloadButton_->property("documentId").toString()); });
    header->addWidget(reloadButton_);
    header->addWidget(saveButton_);
    return header;
}

QHBoxLayout* AddCollectionDialog::collectionIdRow(const QString& collectionPath, bool newCollection)
{
    auto* idRow = new QHBoxLayout();
    auto* idColumn = new QVBoxLayout();
    collectionIdInput_ = new QLineEdit(collectionPath, this);
    collectionIdInput_->setObjectName(QStringLiteral("collectionIdInput"));
    collectionIdInput_->setPlaceholderText(tr("Collection Id"));
    collectionIdInput_->setToolTip(tr("Collection Id"));
    collectionIdInput_->setReadOnly(!newCollection);
    collectionIdInput_->setMinimumHeight(36);
    connect(collectionIdInput_, &QLineEdit::textEdited, this, [this](const QString& text) {
        collection_.setCollectionId(text);
        showCollectionError();
    });
    idColumn->addWidget(collectionIdInput_);
    collectionIdError_ = new QLabel(this);
    collectionIdError_->setObjectName(QStringLiteral("collectionIdError"));
    collectionIdError_->setWordWrap(true);
    collectionIdError_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::error.name()));
    idColumn->addWidget(collectionIdError_);
    idRow->addLayout(idColumn, 1);
    auto* add = textButton(tr("Add Document"), this);
    add->setObjectName(QStringLiteral("addNewDocumentButton"));
    connect(add, &QPushButton::clicked, this, &AddCollectionDialog::addNewDocument);
    idRow->addWidget(add, 0, Qt::AlignTop);
    return idRow;
}

AddCollectionDialog::~AddCollectionDialog()
{
    if (dialogController_) dialogController_->close();
}

QWidget* AddCollectionDialog::tabs()
{
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("formTabs"));
    line->setFixedHeight(50);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    const auto makeTab = [this, line, row](const QString& text, const QString& icon, const QString& name,
                             CreateCollectionViewTabs tab) {
        auto* button = new QPushButton(text, line);
        button->setObjectName(name);
        button->setFixedWidth(200);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(tintedIcon(icon, theme::muted, 20));
        connect(button, &QPushButton::clicked, this, [this, tab] { changeTab(tab); });
        row->addWidget(button);
        return button;
    };
    tableTab_ = makeTab(QStringLiteral("TABLE VIEW"), QStringLiteral("assets/icons/table_rows.svg"),
        QStringLiteral("tableViewTab"), CreateCollectionViewTabs::TABLE_VIEW);
    treeTab_ = makeTab(QStringLiteral("TREE VIEW"), QStringLiteral("assets/icons/dataset_linked.svg"),
        QStringLiteral("treeViewTab"), CreateCollectionViewTabs::TREE_VIEW);
    row->addStretch(1);
    return line;
}

void AddCollectionDialog::changeTab(CreateCollectionViewTabs tab)
{
    currentTab_ = tab;
    updateState();
}

void AddCollectionDialog::addNewDocument()
{
    collection_.addNewDocument();
    updateState();
}

void AddCollectionDialog::addNewField()
{
    if (!collection_.addFieldToAll(*newField_)) return;
    newField_ = emptyTemplate();
    updateState();
}

void AddCollectionDialog::removeColumn(const QString& key)
{
    collection_.removeColumn(key);
    updateState();
}

void AddCollectionDialog::showCollectionError()
{
    collectionIdError_->setText(collection_.error.value_or(QString()));
    collectionIdError_->setVisible(collection_.error.has_value());
}

void AddCollectionDialog::updateState()
{
    showCollectionError();
    // A kind changed or a field removed may have fixed what a message says.
    for (const auto& document : collection_.documents) document->recheckShown();
    const auto style = [](QPushButton* tab, bool current) {
        const QColor color = current ? theme::secondary : theme::muted;
        tab->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none;"
                                          " border-bottom: 2px solid %2; }")
                               .arg(color.name(), current ? color.name() : QStringLiteral("transparent")));
    };
    style(tableTab_, currentTab_ == CreateCollectionViewTabs::TABLE_VIEW);
    style(treeTab_, currentTab_ == CreateCollectionViewTabs::TREE_VIEW);

    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    auto* area = bodyLayout_->parentWidget();
    QWidget* body = nullptr;
    if (currentTab_ == CreateCollectionViewTabs::TABLE_VIEW) {
        body = new QWidget(area);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!collection_.documents.empty()) layout->addWidget(tableHeader(body));
        layout->addWidget(documentTable(body), 1);
    } else {
        table_ = nullptr;
        body = documentTree(area);
    }
    body_ = body;
    bodyLayout_->addWidget(body);
    body->show();
    // The new field's key box takes the keys typed next.
    if (const CreateDocumentField* added = std::exchange(addedField_, nullptr)) {
        for (DocumentCard* card : body->findChildren<DocumentCard*>())
            if (card->focusField(added)) break;
    }

    if (dialogController_) {
        if (collection_.contains(dialogController_->document().get()))
            dialogController_->redraw();
        else
            dialogController_->close();
    }
}

QWidget* AddCollectionDialog::tableHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("tableHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 4, 0, 4);
    // The template's inputs change only the template: nothing else to redraw.
    row->addWidget(FieldView::keyTypeView(
        newField_, [](bool) {}, header));
    auto* add = textButton(tr("Add New Field"), header);
    add->setObjectName(QStringLiteral("addNewFieldButton"));
    connect(add, &QPushButton::clicked, this, &AddCollectionDialog::addNewField);
    row->addWidget(add);
    row->addStretch(1);
    return header;
}

QWidget* AddCollectionDialog::documentTable(QWidget* parent)
{
    auto* grid = new DataGrid(parent);
    grid->setObjectName(QStringLiteral("documentTable"));
    table_ = grid;
    grid->addColumnMenuEntry(kRemoveAction, tr("Remove"));
    connect(grid, &DataGrid::columnMenuTriggered, this, [this](const QString&, const QString& key) {
        if (key == QLatin1String("id")) return;
        // The menu belongs to the grid that this removal replaces.
        QTimer::singleShot(0, this, [this, key] { removeColumn(key); });
    });
    connect(grid, &DataGrid::cellActionTriggered, this, [this](int row, const QString&, const QString& action) {
        if (!table_ || row < 0 || row >= table_->rowCount()) return;
        const size_t index = size_t(table_->row(row).key.toInt());
        if (index >= tableDocuments_.size()) return;
        std::shared_ptr<CreateDocument> document = tableDocuments_[index];
        if (action == kRemoveAction) {
            QTimer::singleShot(0, this, [this, document] {
                collection_.removeDocument(document.get());
                updateState();
            });
        } else if (action == kOpenAction) {
            addCollectionDialog(document);
        }
    });
    fillTable();
    return grid;
}

void AddCollectionDialog::fillTable()
{
    if (!table_) return;
    columnKeys_ = collection_.columnKeys();
    std::vector<GridColumn> columns;
    GridColumn id;
    id.key = QStringLiteral("id");
    id.title = QStringLiteral("Id");
    id.width = 350;
    id.frozen = true;
    id.movable = false;
    GridCellButton remove;
    remove.action = kRemoveAction;
    remove.icon = VectorIcon::CLOSE;
    remove.color = widget_colors::red;
    remove.toolTip = tr("Remove document");
    remove.iconSize = 14;
    GridCellButton open;
    open.action = kOpenAction;
    open.icon = VectorIcon::EDIT;
    open.color = widget_colors::blue;
    open.toolTip = tr("Document details");
    id.leadingButtons = {remove, open};
    columns.push_back(id);
    // A document with thousands of fields shows the first of them as columns;
    // every field is in its card.
    if (columnKeys_.size() > qsizetype(CreateDocument::kShownFieldsStep))
        columnKeys_ = columnKeys_.mid(0, qsizetype(CreateDocument::kShownFieldsStep));
    for (const QString& key : columnKeys_) {
        GridColumn column;
        column.key = key;
        column.title = key;
        column.width = 200;
        column.minWidth = 80;
        columns.push_back(column);
    }
    std::vector<GridRow> rows;
    tableDocuments_ = collection_.documents;
    for (size_t i = 0; i < tableDocuments_.size(); ++i) {
        const auto& document = tableDocuments_[i];
        GridRow row;
        row.key = QString::number(i);
        row.cells.append(document->id);
        // The first field of each key.
        QHash<QString, CreateDocumentField*> first;
        for (const auto& field : document->fields)
            if (!first.contains(field->key)) first.insert(field->key, field.get());
        for (const QString& key : columnKeys_) {
            QString cell;
            if (CreateDocumentField* field = first.value(key)) {
                cell = field->displayValue();
                // A failed check shows here too, not only in the side panel.
                if (const std::optional<QString> message = field->message()) cell = QStringLiteral("⚠ ") + *message;
            }
            row.cells.append(cell.isNull() ? QStringLiteral("") : cell);
        }
        rows.push_back(std::move(row));
    }
    table_->setNameColumns({QStringLiteral("id")});
    table_->setColumns(std::move(columns));
    table_->setRows(std::move(rows));
}

QWidget* AddCollectionDialog::documentTree(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("documentTree"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 8, 8, 8);
    std::erase_if(expanded_, [this](const CreateDocument* d) { return !collection_.contains(d); });
    for (const auto& document : collection_.documents) {
        const CreateDocument* raw = document.get();
        auto* card = new DocumentCard(document, true, expanded_.contains(raw), inner);
        connect(card, &DocumentCard::expandedChanged, this, [this, raw](bool open) {
            if (open)
                expanded_.insert(raw);
            else
                expanded_.erase(raw);
        });
        connect(
            card, &DocumentCard::fieldAdded, this, [this](const CreateDocumentField* field) { addedField_ = field; });
        connect(card, &DocumentCard::structureChanged, this, &AddCollectionDialog::updateState);
        connect(card, &DocumentCard::removeRequested, this, [this, raw] {
            expanded_.erase(raw);
            collection_.removeDocument(raw);
            updateState();
        });
        layout->addWidget(card);
    }
    layout->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

void AddCollectionDialog::addCollectionDialog(std::shared_ptr<CreateDocument> document)
{
    if (!document || !collection_.contains(document.get())) return;
    if (dialogController_) dialogController_->close();
    auto* panel = new DocumentDetailsPanel(document);
    dialogController_ = panel;
    connect(panel, &DocumentDetailsPanel::structureChanged, this, &AddCollectionDialog::updateState);
    connect(panel, &DocumentDetailsPanel::valueEdited, this, &AddCollectionDialog::fillTable);
    connect(panel, &DocumentDetailsPanel::removeRequested, this, [this, raw = document.get()] {
        collection_.removeDocument(raw);
        updateState();
    });
    // The form behind shows what the panel changed once it is gone.
    connect(panel, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!dialogController_) updateState();
        });
    });
    vantrelDialog(this, panel);
}

void AddCollectionDialog::save()
{
    if (saving_) return;
    switch (collection_.beginSave()) {
    case CreateCollection::SaveStart::COLLECTION_ID_MISSING:
        updateState();
        return;
    case CreateCollection::SaveStart::NO_DOCUMENTS:
        showError(this, tr("Documents cannot be empty"));
        updateState();
        return;
    case CreateCollection::SaveStart::READY:
        break;
    }
    std::optional<CollectionReference> reference;
    try {
        reference.emplace(firestore_.collection(collection_.collectionId));
    } catch (const std::exception& e) {
        // Not a collection path: the client's own words, and nothing written.
        collection_.error = firestoreErrorText(e);
        updateState();
        return;
    }
    std::vector<CreateCollection::PendingWrite> writes = collection_.checkedDocuments();
    updateState(); // the checks' messages
    auto task = writeDocuments(*reference, std::move(writes));
    runScreenTask(this, std::move(task),
        [this](std::vector<CreateCollection::WriteOutcome> outcomes) {
            const CreateCollection::SaveSummary summary = collection_.finishSave(outcomes);
            if (summary.complete) {
                showSuccess(this, summary.message);
            } else {
                showError(this, summary.message);
                if (!summary.changedElsewhere.isEmpty()) {
                    reloadButton_->setProperty("documentId", summary.changedElsewhere.first());
                    reloadButton_->show();
                }
                updateState();
            }
            // The owner answers these by reading the documents again and by
            // replacing this form (deleteLater), so they come last.
            if (!summary.saved.isEmpty()) emit documentsSaved(collection_.collectionId, summary.saved);
            if (summary.complete) emit closed();
        },
        {.busy =
                [this](bool on) {
                    saving_ = on;
                    saveButton_->setEnabled(!on);
                    saveButton_->setText(on ? tr("Saving…") : tr("Save"));
                },
            .errorText = firestoreErrorText});
}

} // namespace vantrel
