#pragma once
// The rows of one MySQL table: a search line and "+ Add Item" above a
// read-only grid of one page (100 rows), with a refresh button, the "Showing"
// text and the page bar below it. Searching, sorting and paging are done by
// the server; the exact count is taken on refresh and on search only. The
// query, the count, the rows and the state of the reads live in an
// SQLTableController; the view draws them and forwards what the user does.
//
// A read that takes more than a moment shows how long it has been waiting,
// with "Cancel", which stops the statement on the server and keeps the rows
// shown. A read that fails keeps the rows shown too, and offers "Retry".
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "sql/sql_records.h"
#include "sql/sql_row.h"
#include "sql/sql_table_controller.h"
#include "ui/screen_task.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"

class QComboBox;
class QElapsedTimer;
class QFrame;
class QTimer;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QToolButton;

namespace vantrel {

class SQLHelper;

class SQLTableDataView : public QWidget {
    Q_OBJECT
public:
    // `menu` is the sidebar's entry of the table; its `count` receives the
    // exact count.
    SQLTableDataView(
        std::shared_ptr<SQLHelper> helper, std::shared_ptr<SQLSidebarMenu> menu, QWidget* parent = nullptr);
    ~SQLTableDataView() override;

    // Reads the table's structure, its count and its first page anew (and
    // clears the search).
    void refreshData();
    // Loads the page on screen.
    void loadData();
    // Counts the rows under the search, beside the page (the helper's second
    // connection); only a count without a search becomes the table's size.
    void count();
    // Stops the count running, if one is.
    void cancelCount();
    bool largeTable() const { return controller_.largeTable(); }
    bool isCounting() const { return controller_.isCounting(); }
    QPushButton* countRowsButton() const { return countButton_; }
    void searchData();
    void sortBy(const QString& column, GridSortState state);
    void changePage(int page);
    void openDocument(RefColumn ref, std::optional<QString> keyValue, std::optional<SQLRowKey> rowKey = std::nullopt);
    // Opens a loaded row in the editor (a double click or Enter on it); a
    // table without a primary key has no row to open.
    void openRow(int row);
    // Puts the keyboard focus in the search line (Ctrl+F).
    void focusSearch();
    // The confirmation dialog of a row's delete button.
    void confirmDelete(SQLRowKey key);
    // Gives true when the answer was shown (the view still there).
    QCoro::Task<bool> deleteRow(SQLRowKey key);
    // "+ Add Item".
    void addItem();
    // "Cancel" of a slow read: the statement running on the server is
    // stopped and its answers (and those of the reads queued with it) are
    // dropped; the rows, page and sort shown stay.
    void cancelLoad() { controller_.cancelLoad(); }
    // "Retry": runs the reads that failed or were cancelled again.
    void retryLoad() { controller_.retry(); }

    // ---- state, for the page and tests
    int currentPage() const { return controller_.page(); }
    const std::vector<SQLRow>& rows() const { return controller_.rows(); }
    const std::map<QString, RefColumn>& foreignMapping() const { return controller_.foreignMapping(); }
    SQLSort sort() const { return controller_.sort(); }
    std::optional<SearchSQL> search() const { return controller_.typedSearch(); }
    const QList<SQLColumn>& sqlColumns() const { return controller_.columns(); }
    const std::shared_ptr<SQLSidebarMenu>& menu() const { return menu_; }
    int totalPages() const { return controller_.pageCount(); }
    QString showingText() const { return controller_.rangeText(); }
    // True while any statement of the view is running.
    bool isBusy() const { return controller_.busy() || deletes_ > 0; }
    // True while the rows shown are from before a lost connection (no read
    // has succeeded since).
    bool staleRows() const { return controller_.staleRows(); }
    QLabel* staleNotice() const { return staleNotice_; }
    // Number of page loads finished (successful or not).
    int loadsFinished() const { return controller_.loadsFinished(); }
    // The waiting line of a slow read (with "Cancel"), and the line shown
    // after a read failed or was cancelled (with "Retry").
    QFrame* slowLoadBar() const { return slowLoad_; }
    QFrame* loadProblemBar() const { return loadProblem_; }
    QLabel* loadProblemText() const { return loadProblemText_; }
    bool loadCancelled() const { return controller_.loadCancelled(); }

    DataGrid* grid() const { return grid_; }
    CustomGridPagination* pagination() const { return pagination_; }
    QLineEdit* searchField() const { return searchField_; }
    QComboBox* searchColumnList() const { return searchColumn_; }
    // contains / equals / starts with.
    QComboBox* searchMatchList() const { return searchMatch_; }

    // The whole key (all primary-key columns) of a loaded row; the column
    // `fallbackColumn` alone when the row lacks one of them.
    SQLRowKey rowKey(int row, const QString& fallbackColumn) const { return controller_.rowKey(row, fallbackColumn); }

signals:
    void countChanged();
    void pageShown();

private:
    QWidget* actions();
    QWidget* searchView(QWidget* parent);
    QWidget* bottomLine();
    void connectController();
    void makeGridColumns();
    void showColumns();
    void showRows(bool keepColumns);
    void showSort();
    GridRow gridRow(size_t index) const;
    void redraw();
    void updatePaging();
    void updateSearchView();
    void editSearch(const std::function<void(SearchSQL&)>& edit);
    void onCellAction(int row, const QString& key, const QString& action);
    void showStoredRow(const SQLRowKey& shownKey, const SQLRow& row);
    void setStaleRows(bool stale);
    void readFailed(const Failure& failure);
    void showLoadProblem();
    void setReading(bool reading);
    void updateBusy();
    void updateSlowLoad();
    QFrame* slowLoadLine();
    QFrame* loadProblemLine();

    std::shared_ptr<SQLHelper> helper_;
    std::shared_ptr<SQLSidebarMenu> menu_;
    SQLTableController controller_;
    int deletes_ = 0;
    bool readFailureShown_ = false;

    QLabel* title_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QComboBox* searchColumn_ = nullptr;
    QComboBox* searchMatch_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QLabel* staleNotice_ = nullptr;
    QFrame* slowLoad_ = nullptr;
    QLabel* slowLoadText_ = nullptr;
    QTimer* slowTimer_ = nullptr;
    QTimer* slowTicker_ = nullptr;
    std::unique_ptr<QElapsedTimer> readClock_;
    QFrame* loadProblem_ = nullptr;
    QLabel* loadProblemText_ = nullptr;
    DataGrid* grid_ = nullptr;
    QLabel* showing_ = nullptr;
    QPushButton* countButton_ = nullptr;
    CustomGridPagination* pagination_ = nullptr;
};

} // namespace vantrel
