#pragma once
// The loaded documents of one collection in the data grid: the "Id" column
// with delete and edit buttons, one column per field, the three time columns,
// 100 rows a page with the page bar, the detail dialog on double click,
// deletion with confirmation and the CSV export. Kept across batches and
// queries (setData) while there are rows to show; the browser holds the
// documents, their grid rows, the page and the total.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "admin/firestore/collection_reference.h"
#include "core/grid_defaults.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/collection_table_controller.h"
#include "firestore_model/firestore_browser.h"
#include "widgets/data_grid.h"
#include "widgets/data_grid_types.h"

class QHBoxLayout;

namespace vantrel {

class CustomGridPagination;

class CollectionData : public QWidget, private DataGrid::NullCells {
    Q_OBJECT
public:
    // `browser` must outlive this widget; the rows are its documents'.
    CollectionData(CollectionReference collection, CollectionTableController* controller, FirestoreBrowser* browser,
        QWidget* parent = nullptr);
    ~CollectionData() override;

    static constexpr int kPageSize = kGridPageSize;

    // Where "documents.csv" goes: the folder set here, else $VANTREL_DOWNLOAD_DIR,
    // else the user's downloads folder (QStandardPaths::DownloadLocation).
    // The export makes the folder when it is not there yet.
    static void setDownloadDirectory(const QString& dir);
    static QString downloadDirectory();

    // Shows the browser's rows again in the grid already made (a new query's
    // first batch, or a further one), keeping the widgets. False when this
    // widget shows "No Data" or there are no rows: the owner makes a new one then.
    bool setData(CollectionReference collection);

    // Asks for confirmation (naming the document and its collection), then
    // deletes the document `id` of the collection.
    void deleteDocument(const QString& id);
    // Writes every loaded row, visible columns in screen order, to documents.csv
    // in downloadDirectory(), made when missing; "Could not save ..." when the
    // folder cannot be made or written.
    void exportToCsv();
    // Asks the browser for `page` (reading on from its last loaded page, or
    // to a page of the total whose rows are not loaded yet).
    void requestPage(int page);
    // The query's total changed: the page bar offers every page of it, the
    // last one included.
    void totalChanged() { updatePagination(); }
    // The pages of the page bar: of the total once known, else of the loaded rows.
    int pageCount() const;
    // The page asked for (it may lie beyond the loaded rows while they load).
    int currentPage() const { return browser_->state().currentPage(); }
    // The detail dialog of one cell.
    void showDetail(int row, const QString& key);

    const CollectionGridData& data() const { return browser_->gridData(); }
    DataGrid* grid() const { return grid_; }

signals:
    void sortRequested(const vantrel::CollectionSort& sort);
    void refreshRequested();
    void editRequested(int element);
    // "Export…": every document of the query, not only the loaded ones.
    void exportRequested();

private:
    bool isNullCell(int loadedRow, int column) const override;
    QWidget* infoBar();
    void makeGrid();
    void fillGrid();
    std::vector<GridColumn> gridColumns(QStringList* timeKeys) const;
    void makePagination();
    // The browser's page, in the grid and the page bar.
    void showPage();
    void updatePagination();
    const std::vector<RunQueryResponseElement>& documents() const { return browser_->state().documents(); }

    CollectionReference collection_;
    QPointer<CollectionTableController> controller_;
    FirestoreBrowser* browser_;
    // The browser's grid rows (made when a view asks for them).
    const CollectionGridData& data_;
    DataGrid* grid_ = nullptr;
    QPointer<CustomGridPagination> pagination_;
};

} // namespace vantrel
