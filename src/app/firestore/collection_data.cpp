#include "firestore/collection_data.h"

#include <algorithm>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/firestore.h"
#include "core/save_file.h"
#include "core/visible_text.h"
#include "firestore_model/add_on_tabs.h"
#include "firestore_model/csv_writer.h"
#include "firestore_model/display_text.h"
#include "firestore_model/document_csv.h"
#include "firestore_model/firestore_error_text.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/my_value.h"
#include "firestore_model/read_again.h"
#include "ui/delete_confirmation.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"
#include "widgets/json_viewer.h"
#include "widgets/widget_colors.h"

namespace vantrel {

namespace {

const QString kDeleteAction = QStringLiteral("delete");
const QString kEditAction = QStringLiteral("edit");

QString& downloadDirOverride()
{
    static QString dir;
    return dir;
}

// The delete of one document, awaited by the confirmation dialog. When its
// outcome is unknown (no answer, or a fault of the service), the document is
// read again: gone means deleted; still there means it was not.
QCoro::Task<void> deleteOne(CollectionReference collection, QString id)
{
    const DocumentReference document = collection.doc(id);
    // What happened, in a sentence, when the outcome is unknown.
    std::optional<QString> unanswered;
    try {
        auto pending = document.delete_();
        co_await pending;
        co_return;
    } catch (const NetworkError& e) {
        unanswered = QStringLiteral("No answer came for the delete of \"%1\" (%2).").arg(id, e.message);
    } catch (const FirebaseFirestoreAdminException& e) {
        if (e.serverError.status < 500) throw;
        unanswered = firestoreErrorText(e);
    }
    auto reading = readAgain(collection.firestore(), {document.path()});
    const auto found = co_await reading;
    if (!found)
        throw std::runtime_error((*unanswered
            + QStringLiteral(" The document may or may not have been deleted: reload the collection to see."))
                                     .toStdString());
    if (found->count(document.formattedName()))
        throw std::runtime_error(
            (*unanswered + QStringLiteral(" It was read again: the document is still there, so it was not deleted."))
                .toStdString());
}

// A name as the confirmation shows it: a very long one keeps its start and end.
QString shortName(const QString& name)
{
    constexpr qsizetype kKeep = 40;
    if (name.size() <= 2 * kKeep + 1) return name;
    qsizetype head = kKeep;
    if (name.at(head - 1).isHighSurrogate()) --head;
    qsizetype tail = kKeep;
    if (name.at(name.size() - tail).isLowSurrogate()) --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

QPushButton* dialogButton(const QString& text, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(36);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                                         " font-weight: bold; padding: 0 14px; }")
                              .arg(color.name()));
    return button;
}

} // namespace

CollectionData::CollectionData(
    CollectionReference collection, CollectionTableController* controller, FirestoreBrowser* browser, QWidget* parent)
    : QWidget(parent),
      collection_(std::move(collection)),
      controller_(controller),
      browser_(browser),
      data_(browser->gridData())
{
    setObjectName(QStringLiteral("collectionData"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    if (data_.rows.empty()) {
        auto* none = new QLabel(tr("No Data"), this);
        none->setObjectName(QStringLiteral("noDataText"));
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(theme::muted.name()));
        layout->addWidget(none, 1);
        return;
    }
    layout->addWidget(infoBar());
    makeGrid();
    layout->addWidget(grid_, 1);
    makePagination();
    connect(browser_, &FirestoreBrowser::pageChanged, this, &CollectionData::showPage);
}

CollectionData::~CollectionData() = default;

void CollectionData::setDownloadDirectory(const QString& dir)
{
    downloadDirOverride() = dir;
}

QString CollectionData::downloadDirectory()
{
    if (!downloadDirOverride().isEmpty()) return downloadDirOverride();
    const QString env = qEnvironmentVariable("VANTREL_DOWNLOAD_DIR");
    if (!env.isEmpty()) return env;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

QWidget* CollectionData::infoBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("collectionInfoBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 4, 10, 4);
    auto* hint = new QLabel(tr("Double click cell for detailed view."), bar);
    hint->setObjectName(QStringLiteral("detailHint"));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::grey.name()));
    row->addWidget(hint, 1);
    auto* exportButton = new QPushButton(tr("Export to CSV"), bar);
    exportButton->setObjectName(QStringLiteral("exportCsvButton"));
    exportButton->setCursor(Qt::PointingHandCursor);
    connect(exportButton, &QPushButton::clicked, this, &CollectionData::exportToCsv);
    row->addWidget(exportButton);
    auto* exportAll = new QPushButton(tr("Export…"), bar);
    exportAll->setObjectName(QStringLiteral("exportButton"));
    exportAll->setCursor(Qt::PointingHandCursor);
    exportAll->setToolTip(tr("Export every document of this query to a JSON Lines or CSV file"));
    connect(exportAll, &QPushButton::clicked, this, &CollectionData::exportRequested);
    row->addWidget(exportAll);
    return bar;
}

std::vector<GridColumn> CollectionData::gridColumns(QStringList* timeKeys) const
{
    const bool canDelete = controller_ && controller_->canDelete();
    const bool canEdit = controller_ && controller_->canEdit();
    std::vector<GridColumn> columns;
    columns.reserve(data_.columns.size());
    for (const CollectionGridColumn& c : data_.columns) {
        GridColumn column;
        column.key = c.key;
        column.title = c.title;
        column.defaultValue = QStringLiteral("-");
        if (c.addOn) {
            column.width = 280;
            column.sortable = false;
            if (c.key == AddOnTabs::key(AddOnTabEnum::id)) {
                column.frozen = true;
                column.textStyle = GridTextStyle{widget_colors::purple, 14, true, false};
                if (canDelete)
                    column.leadingButtons.push_back(
                        GridCellButton{kDeleteAction, VectorIcon::DELETE, widget_colors::red, tr("Delete")});
                if (canEdit)
                    column.leadingButtons.push_back(
                        GridCellButton{kEditAction, VectorIcon::EDIT, widget_colors::blue, tr("Edit")});
            } else {
                column.textStyle = GridTextStyle{widget_colors::black, 12, false, false};
                *timeKeys << c.key;
            }
        } else {
            column.width = 200;
            column.minWidth = 80;
            column.sortable = true;
            column.sort = c.sort;
            column.nullStyle = GridTextStyle{widget_colors::grey, 0, true, false};
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

void CollectionData::fillGrid()
{
    QStringList timeKeys;
    // Ids are drawn with their bidirectional controls made visible; the
    // cells keep them for delete, copy and the CSV file.
    grid_->setNameColumns({AddOnTabs::key(AddOnTabEnum::id)});
    grid_->setColumns(gridColumns(&timeKeys));
    grid_->setColumnGroups({GridColumnGroup{tr("Additional Info"), timeKeys}});

    std::vector<GridRow> rows;
    rows.reserve(data_.rows.size());
    for (const CollectionGridRow& r : data_.rows) rows.push_back(GridRow{r.key.toString(), r.cells, r.pending});
    grid_->setRows(std::move(rows));
    grid_->setPage(currentPage());
}

void CollectionData::makeGrid()
{
    grid_ = new DataGrid(this);
    grid_->setObjectName(QStringLiteral("collectionGrid"));
    grid_->setPageSize(kPageSize);
    grid_->setRowSource([this](int row) -> QStringList {
        if (row < 0 || size_t(row) >= data_.rows.size()) return {};
        const CollectionGridRow& r = data_.rows[size_t(row)];
        // A reload empties the list before its rows come: a row asked for
        // meanwhile (a layout pass) stays as it is until then.
        if (!r.pending || size_t(r.element) >= documents().size()) return r.cells;
        return formatRow(data_, documents()[size_t(r.element)]);
    });
    // A Firestore null reads "null" like the text "null": it is drawn apart.
    grid_->setNullCells(this);
    fillGrid();

    connect(grid_, &DataGrid::loaded, this, [this] {
        if (controller_) controller_->addColumns(data_.filterFields);
        grid_->setPage(currentPage());
        grid_->fitColumnsToContent(400, {AddOnTabs::key(AddOnTabEnum::id)});
        updatePagination();
    });
    connect(grid_, &DataGrid::headerSorted, this, [this](const QString& key, GridSortState state) {
        const int c = data_.columnIndex(key);
        if (c < 0 || data_.columns[size_t(c)].addOn) return;
        emit sortRequested(CollectionSort{data_.columns[size_t(c)].field, state});
    });
    connect(grid_, &DataGrid::cellDoubleClicked, this, &CollectionData::showDetail);
    connect(grid_, &DataGrid::cellActionTriggered, this, [this](int row, const QString& key, const QString& action) {
        if (row < 0 || row >= int(data_.rows.size())) return;
        if (action == kDeleteAction) deleteDocument(grid_->cellText(row, key));
        if (action == kEditAction) emit editRequested(data_.rows[size_t(row)].element);
    });
}

void CollectionData::makePagination()
{
    auto* bar = new CustomGridPagination(grid_->page(), pageCount(), this);
    bar->setObjectName(QStringLiteral("collectionPagination"));
    connect(bar, &CustomGridPagination::pageRequested, this, &CollectionData::requestPage);
    grid_->setFooter(bar);
    pagination_ = bar;
}

bool CollectionData::setData(CollectionReference collection)
{
    // The empty view and the grid are different widgets: the owner makes a new one.
    if (!grid_ || browser_->gridData().rows.empty()) return false;
    collection_ = std::move(collection);
    fillGrid();
    // As a grid made for these rows would be: at the top left.
    grid_->tableView()->horizontalScrollBar()->setValue(0);
    grid_->tableView()->verticalScrollBar()->setValue(0);
    updatePagination();
    return true;
}

void CollectionData::requestPage(int page)
{
    if (!grid_) return;
    // A page of the total beyond the loaded rows stays asked for until they come.
    page = std::clamp(page, 1, std::max(1, pageCount()));
    if (page <= grid_->pageCount()) {
        grid_->setPage(page);
        page = grid_->page();
    }
    // On the last loaded page (or beyond it) the next batch is read.
    browser_->changePage(page, page >= grid_->pageCount());
    showPage();
}

void CollectionData::showPage()
{
    if (!grid_) return;
    grid_->setPage(currentPage());
    updatePagination();
}

int CollectionData::pageCount() const
{
    const int loaded = grid_ ? grid_->pageCount() : 0;
    const std::optional<qint64> total = browser_->knownTotal();
    return total ? std::max(loaded, pagination::totalPagesFor(*total)) : loaded;
}

void CollectionData::updatePagination()
{
    if (!pagination_) return;
    // The page asked for while its rows load, else the grid's own.
    const int page = currentPage() > grid_->pageCount() ? currentPage() : grid_->page();
    pagination_->setPages(page, pageCount());
}

bool CollectionData::isNullCell(int row, int column) const
{
    // A Firestore null reads "null" like the text "null": it is drawn apart.
    if (row < 0 || row >= int(data_.rows.size()) || column < 0 || column >= int(data_.columns.size())) return false;
    const RunQueryResponseElement& element = documents().at(size_t(data_.rows[size_t(row)].element));
    const QString& field = data_.columns[size_t(column)].field;
    if (field.isEmpty() || !element.document || !element.document->fields) return false;
    const auto& fields = *element.document->fields;
    const auto it = fields.find(field.toStdString());
    return it != fields.end() && FirestoreValue(*it).kind() == FirestoreValueKind::null;
}

void CollectionData::showDetail(int row, const QString& key)
{
    if (row < 0 || row >= int(data_.rows.size())) return;
    const CollectionGridRow& r = data_.rows[size_t(row)];
    if (size_t(r.element) >= documents().size()) return;
    nlohmann::ordered_json content = nlohmann::ordered_json::object();
    if (key == AddOnTabs::key(AddOnTabEnum::id)) {
        const RunQueryResponseElement& element = documents().at(size_t(r.element));
        content[documentId(r.key.value).toStdString()]
            = element.document ? displayFields(*element.document) : nlohmann::ordered_json::object();
    } else {
        const int c = data_.columnIndex(key);
        const RunQueryResponseElement& element = documents().at(size_t(r.element));
        // A field column shows the field under its own name; a time column its key.
        const QString field = c >= 0 ? data_.columns[size_t(c)].field : QString();
        std::optional<nlohmann::ordered_json> value;
        if (!field.isEmpty() && element.document && element.document->fields) {
            const auto& fields = *element.document->fields;
            const auto it = fields.find(field.toStdString());
            if (it != fields.end()) value = viewJson(*it);
        }
        content[(field.isEmpty() ? key : field).toStdString()]
            = value ? *value : nlohmann::ordered_json(c >= 0 ? grid_->cellText(row, key).toStdString() : "-");
    }

    auto* dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("documentDetailDialog"));
    const QWidget* top = window();
    dialog->setFixedWidth(qMax(400, int(top->width() * 0.6)));
    dialog->setMinimumHeight(qMin(500, qMax(300, int(top->height() * 0.6))));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel(QStringLiteral("Document: ") + visibleText(r.key.toString()), dialog);
    title->setObjectName(QStringLiteral("documentDetailTitle"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(title);
    auto* viewer = new JsonViewer(std::move(content), true, dialog);
    viewer->setObjectName(QStringLiteral("documentDetailJson"));
    layout->addWidget(viewer, 1);
    auto* close = dialogButton(tr("Close"), theme::primary, dialog);
    close->setObjectName(QStringLiteral("documentDetailClose"));
    connect(close, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    layout->addWidget(close, 0, Qt::AlignRight);
    showCenteredDialog(this, dialog);
}

void CollectionData::deleteDocument(const QString& id)
{
    const QString subject = tr("Document \"%1\" in %2 will be deleted.")
                                .arg(visibleText(shortName(id)), visibleText(shortName(collection_.path())));
    const DeleteConfirmation confirmation
        = deleteConfirmation({QStringLiteral("deleteDocumentDialog"), QStringLiteral("deleteCancelButton"),
                                 QStringLiteral("deleteConfirmButton")},
            subject);
    QWidget* dialog = confirmation.dialog;
    QPushButton* confirm = confirmation.confirm;
    // Told by the dialog once the document is gone, while this grid lives.
    auto* deleted = new QAction(dialog);
    connect(deleted, &QAction::triggered, this, &CollectionData::refreshRequested);
    const CollectionReference collection = collection_;
    connect(confirm, &QPushButton::clicked, dialog, [dialog, deleted, collection, id, confirm] {
        confirm->setEnabled(false);
        runScreenTask(dialog, deleteOne(collection, id),
            [dialog, deleted] {
                deleted->trigger();
                closeDialog(dialog);
            },
            {.onError =
                    [dialog](const QString& message) {
                        showError(dialog, message);
                        closeDialog(dialog);
                    },
                .errorText = firestoreErrorText});
    });
    showCenteredDialog(this, dialog);
}

void CollectionData::exportToCsv()
{
    const QString dir = downloadDirectory();
    const QString path = QDir(dir).filePath(QStringLiteral("documents.csv"));
    QSaveFile file(path);
    QString failure;
    // A downloads folder that is not there yet is made (one that cannot be
    // made fails below, as an unwritable one does).
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
        failure = tr("the folder could not be created");
    } else if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else if (grid_) {
        CsvWriter writer(&file);
        // The visible columns, in their order on screen, with the values of
        // the documents behind the rows (never the texts the cells show).
        std::vector<DocumentCsvColumn> columns;
        for (const GridVisibleColumn& visible : grid_->visibleColumns()) {
            const int c = data_.columnIndex(visible.key);
            if (c < 0) continue;
            const CollectionGridColumn& column = data_.columns[size_t(c)];
            DocumentCsvColumn out = DocumentCsvColumn::ofField(column.field);
            for (AddOnTabEnum tab :
                {AddOnTabEnum::id, AddOnTabEnum::readTime, AddOnTabEnum::createTime, AddOnTabEnum::updateTime})
                if (column.addOn && column.key == AddOnTabs::key(tab)) out = DocumentCsvColumn::addOn(tab);
            out.title = visible.title;
            columns.push_back(std::move(out));
        }
        const DocumentCsv records(std::move(columns), csvNullMarkers().constLast());
        records.writeHeader(writer);
        bool ok = writer.endRecord();
        for (int r = 0; ok && r < grid_->rowCount() && r < int(data_.rows.size()); ++r) {
            records.writeRecord(writer, documents().at(size_t(data_.rows[size_t(r)].element)));
            ok = writer.endRecord();
        }
        ok = writer.flush() && ok;
        if (!ok) {
            failure = writeFailureReason(file);
            file.cancelWriting();
        } else if (!commitWhole(file)) {
            failure = file.errorString();
        }
    }
    if (!failure.isEmpty()) {
        showError(this, tr("Could not save %1: %2").arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    showSuccess(this, tr("File saved in downloads! (%1)").arg(QDir::toNativeSeparators(path)));
}

} // namespace vantrel
