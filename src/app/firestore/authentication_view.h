#pragma once
// The Firebase Authentication users of the open project in a read-only grid,
// 100 rows a page, loaded from the server 200 at a time as the user pages on.
// A double click on a cell opens the value (the whole user for the uid
// column) in the "User Details" panel.
#include <QWidget>
#include <optional>
#include <vector>

#include "admin/auth/auth.h"
#include "core/grid_defaults.h"
#include "widgets/data_grid.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vantrel {

class AuthenticationView : public QWidget {
    Q_OBJECT
public:
    explicit AuthenticationView(Auth auth, QWidget* parent = nullptr);
    ~AuthenticationView() override;

    static constexpr int kBlockSize = 200;
    static constexpr int kPageSize = kGridPageSize;

    // The first block of users, or the next one when the server gave a page
    // token; nothing while a block is loading or when no more follow.
    void loadUsers();
    // Loads more users when the grid shows its last page.
    void loadNextData();
    // Shows page `page` (from 1) of the loaded users, then loads more when it
    // is the last page.
    void movePage(int page);
    // Opens the "User Details" panel for a cell (row among the loaded users).
    void showDetails(int row, const QString& key);

    const std::optional<ListUsersResult>& result() const { return result_; }
    int page() const { return page_; }
    bool isFetching() const { return fetching_; }
    DataGrid* grid() const { return grid_; }

private:
    void showUsers();
    void showFailure(const QString& message);

    Auth auth_;
    std::optional<ListUsersResult> result_;
    std::vector<GridRow> rows_;
    int page_ = 1;
    bool fetching_ = false;

    QStackedWidget* body_;
    QLabel* loading_;
    QWidget* failure_;
    QLabel* failureText_;
    DataGrid* grid_;
};

} // namespace vantrel
