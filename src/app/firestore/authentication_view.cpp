/*
 * Lists user accounts in a grid, fetching them in blocks of kBlockSize and showing them in pages
 * of kPageSize. The constructor starts the first load; later, moving onto the grid's last page
 * asks for the next block until a block comes without a page token. result_ keeps the records and
 * the next token, rows_ the grid rows made from them, and both grow in the same order so that a
 * row index finds its record. A stacked widget switches between the loading text, the failure
 * message and the grid.
 */
#include "firestore/authentication_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "firestore/browser_icons.h"
#include "firestore_model/firestore_error_text.h"
#include "firestore_model/user_cells.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/json_viewer.h"
#include "widgets/widget_colors.h"

namespace vantrel {

AuthenticationView::AuthenticationView(Auth auth, QWidget* parent) : QWidget(parent), auth_(std::move(auth))
{
    setObjectName(QStringLiteral("authenticationView"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(16, 12, 16, 12);
    titleRow->setSpacing(8);
    auto* icon = new QLabel(title);
    icon->setPixmap(browserIcon(BrowserIcon::PEOPLE, theme::primary, 24).pixmap(24, 24));
    auto* users = new QLabel(QStringLiteral("Users"), title);
    users->setObjectName(QStringLiteral("usersTitle"));
    users->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: bold;").arg(theme::primary.name()));
    titleRow->addWidget(icon);
    titleRow->addWidget(users);
    titleRow->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(dividerCanvasColor(this));

    body_ = new QStackedWidget(this);
    loading_ = new QLabel(QStringLiteral("Loading"), body_);
    loading_->setObjectName(QStringLiteral("usersLoading"));
    loading_->setAlignment(Qt::AlignCenter);
    body_->addWidget(loading_);

    failure_ = new QWidget(body_);
    failure_->setObjectName(QStringLiteral("usersFailure"));
    auto* failureColumn = new QVBoxLayout(failure_);
    failureColumn->addStretch(1);
    failureText_ = new QLabel(failure_);
    failureText_->setObjectName(QStringLiteral("usersFailureText"));
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setWordWrap(true);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureText_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    auto* retry = textButton(QStringLiteral("Retry"), failure_);
    retry->setObjectName(QStringLiteral("usersRetry"));
    connect(retry, &QPushButton::clicked, this, &AuthenticationView::loadUsers);
    failureColumn->addWidget(failureText_);
    failureColumn->addWidget(retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);
    body_->addWidget(failure_);

    grid_ = new DataGrid(body_);
    grid_->setObjectName(QStringLiteral("usersGrid"));
    std::vector<GridColumn> columns;
    for (const QString& key : userColumns()) columns.push_back({.key = key, .title = key});
    grid_->setColumns(std::move(columns));
    grid_->setPageSize(kPageSize);
    connect(grid_, &DataGrid::cellDoubleClicked, this, &AuthenticationView::showDetails);
    body_->addWidget(grid_);
    layout->addWidget(body_, 1);

    loadUsers();
}

AuthenticationView::~AuthenticationView() = default;

void AuthenticationView::loadUsers()
{
    // Two requests at once would carry the same token and add the same users twice.
    if (fetching_) return;
    std::optional<QString> pageToken;
    // An unset result_ means no block has arrived yet, so the request goes out without a token;
    // this is also how Retry starts again. A result without a token means the last block is
    // already here.
    if (result_) {
        if (!result_->pageToken) return;
        pageToken = result_->pageToken;
    }
    fetching_ = true;
    // Later blocks load while the grid stays on screen.
    if (!result_) body_->setCurrentWidget(loading_);
    runScreenTask(this, auth_.listUsers(kBlockSize, pageToken),
        [this](ListUsersResult block) {
            fetching_ = false;
            // The rows are built before the block is moved into result_, because the first load
            // leaves block without its users.
            for (const UserRecord& user : block.users)
                rows_.push_back(GridRow{.key = user.uid, .cells = userCells(user.toJson())});
            if (!result_) {
                result_ = std::move(block);
            } else {
                result_->users.append(block.users);
                // The newest token must replace the old one, or the next request would fetch this
                // block again.
                result_->pageToken = block.pageToken;
            }
            showUsers();
        },
        {.onError =
                [this](const QString& message) {
                    fetching_ = false;
                    // With users already on screen, a failed block gives only a notice. result_
                    // keeps its token, so the next move onto the last page tries the same block
                    // again.
                    if (result_) {
                        showError(this, message);
                    } else {
                        showFailure(message);
                    }
                },
            .errorText = firestoreErrorText});
}

void AuthenticationView::showFailure(const QString& message)
{
    failureText_->setText(message);
    body_->setCurrentWidget(failure_);
}

void AuthenticationView::showUsers()
{
    grid_->setRows(rows_);
    // The remembered page is set again after the rows, so a newly arrived block leaves the user
    // where they were. It is then read back, so the footer shows the page the grid really took.
    grid_->setPage(page_);
    page_ = grid_->page();
    grid_->setFooter(new CustomGridPagination(
        page_, pagination::totalPagesFor(qsizetype(rows_.size()), kPageSize), [this](int page) { movePage(page); }));
    body_->setCurrentWidget(grid_);
}

// The page is drawn before loadNextData() may start a request. When that block arrives,
// showUsers() runs again and the footer is rebuilt with the larger row count.
void AuthenticationView::movePage(int page)
{
    grid_->setPage(page);
    page_ = grid_->page();
    showUsers();
    loadNextData();
}

void AuthenticationView::loadNextData()
{
    if (grid_->isLastPage()) loadUsers();
}

void AuthenticationView::showDetails(int row, const QString& key)
{
    // The row is used as an index into all loaded users, which holds because each user adds one
    // grid row in the same order.
    if (!result_ || row < 0 || row >= result_->users.size()) return;
    const nlohmann::ordered_json record = result_->users.at(row).toJson();
    nlohmann::ordered_json value;
    // The uid column opens the whole record, another column just its own value, with "_" for a
    // missing or null one. For the key "email" with a null value the viewer gets {"email": "_"}.
    if (key == QLatin1String("uid")) {
        value = record;
    } else {
        const auto it = record.find(key.toStdString());
        value = it == record.end() || it->is_null() ? nlohmann::ordered_json("_") : *it;
    }
    nlohmann::ordered_json shown = nlohmann::ordered_json::object();
    shown[key.toStdString()] = std::move(value);

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("userDetails"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("User Details"), panel);
    title->setObjectName(QStringLiteral("userDetailsTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: bold;").arg(theme::primary.name()));
    auto* viewer = new JsonViewer(std::move(shown), true, panel);
    viewer->setObjectName(QStringLiteral("userDetailsJson"));
    viewer->setKeyStyle(widget_colors::cyan, JsonViewer::fontPixelSize);
    column->addWidget(title);
    column->addWidget(viewer, 1);
    vantrelDialog(this, panel);
}

} // namespace vantrel
