#pragma once
// The loaded documents of one collection in the data grid: the "Id" column
// with delete and edit buttons, one column per field, the three time columns,
// 100 rows a page with the page bar, the detail dialog on double click,
// deletion with confirmation and the CSV export. Kept across batches and
// queries (setData) while there are rows to show; the data tab keeps the list
// and the page.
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
#include "widgets/data_grid_types.h"

class QHBoxLayout;

namespace vantrel {

class DataGrid;
class CustomGridPagination;

class CollectionData : public QWidget {
    Q_OBJECT
public:
    // `documents` must outlive this widget (the data tab's list); `data` is
    // their grid (formattedData).
    CollectionData(CollectionReference collection, CollectionTableController* controller, int currentPage,
        std::optional<CollectionSort> sort, const std::vector<RunQueryResponseElement>& documents,
        CollectionGridData data, QWidget* parent = nullptr);
    ~CollectionData() override;

    static constexpr int kPageSize = kGridPageSize;

    // Where "documents.csv" goes: the folder set here, else $VANTREL_DOWNLOAD_DIR,
    // else the user's downloads folder (QStandardPaths::DownloadLocation).
    // The export makes the folder when it is not there yet.
    static void setDownloadDirectory(const QString& dir);
    static QString downloadDirectory();

    // Shows another list in the grid already made (a new query's first
    // batch, or a further one), keeping the widgets. False when this widget
    // shows "No Data" or `data` has no rows: the owner makes a new one then.
    bool setData(
        CollectionReference collection, int currentPage, std::optional<CollectionSort> sort, CollectionGridData data);

    // Asks for confirmation (naming the document and its collection), then
    // deletes the document `id` of the collection.
    void deleteDocument(const QString& id);
    // Writes every loaded row, visible columns in screen order, to documents.csv
    // in downloadDirectory(), made when missing; "Could not save ..." when the
    // folder cannot be made or written.
    void exportToCsv();
    // Reports the page to the data tab (loadData on the last loaded page, or
    // on a page of the total whose rows are not loaded yet).
    void loadNextData();
    // The query's total (counted by the server), or none while not known:
    // the page bar offers every page of it, the last one included.
    void setTotalRows(std::optional<qint64> total);
    // The pages of the page bar: of the total once known, else of the loaded rows.
    int pageCount() const;
    // The page asked for (it may lie beyond the loaded rows while they load).
    int currentPage() const { return currentPage_; }
    // The detail dialog of one cell.
    void showDetail(int row, const QString& key);

    const CollectionGridData& data() const { return data_; }
    DataGrid* grid() const { return grid_; }

signals:
    void sortRequested(const vantrel::CollectionSort& sort);
    void refreshRequested();
    void editRequested(int element);
    void pageRequested(int page, bool loadData);
    // "Export…": every document of the query, not only the loaded ones.
    void exportRequested();

private:
    QWidget* infoBar();
    void makeGrid();
    void fillGrid();
    std::vector<GridColumn> gridColumns(QStringList* timeKeys) const;
    void makePagination();
    void updatePagination();

    CollectionReference collection_;
    QPointer<CollectionTableController> controller_;
    int currentPage_;
    std::optional<CollectionSort> sort_;
    const std::vector<RunQueryResponseElement>& documents_;
    CollectionGridData data_;
    DataGrid* grid_ = nullptr;
    QPointer<CustomGridPagination> pagination_;
    std::optional<qint64> totalRows_;
};

} // namespace vantrel
