#include "sqlui/sql_side_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <exception>

#include "sql/sql_table_controller.h"
#include "core/visible_text.h"
#include "sql/sql_helper.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/tree_row_view.h"

namespace vantrel {

namespace {
constexpr int kEntryRole = Qt::UserRole + 1; // index in its group's list, -1 for a root
constexpr int kGroupRole = Qt::UserRole + 2; // 0: tables, 1: views
constexpr int kTablesGroup = 0;
constexpr int kViewsGroup = 1;

// The helper stays alive until the server has answered.
QCoro::Task<QList<SQLSidebarMenu>> fetchTablesOf(std::shared_ptr<SQLHelper> helper)
{
    auto fetching = helper->fetchTables();
    co_return co_await fetching;
}
} // namespace

QString SQLSideBar::label(const SQLSidebarMenu& entry)
{
    const QString name = visibleText(entry.name);
    if (entry.type != SidebarMenuType::TABLE_NAME || !entry.count) return name;
    const QString figure = groupedNumber(*entry.count);
    return name + (entry.countIsEstimate ? QStringLiteral(" (\u2248 ") : QStringLiteral(" (")) + figure
        + QStringLiteral(")");
}

namespace {
QString toolTipOf(const SQLSidebarMenu& entry)
{
    QString tip = visibleText(entry.name);
    if (entry.isView) tip += QStringLiteral("\nA view: its rows are shown read-only.");
    if (entry.count && entry.countIsEstimate) {
        tip += QStringLiteral("\nAbout %1 rows: the server's estimate; the table view counts them.")
                   .arg(groupedNumber(*entry.count));
    }
    return tip;
}
} // namespace

SQLSideBar::SQLSideBar(std::shared_ptr<SQLSidebarMenu> selectedMenu, QString title, std::shared_ptr<SQLHelper> helper,
    QWidget* parent)
    : QWidget(parent),
      tableMenu_(std::make_shared<SQLSidebarMenu>(QStringLiteral("Table"), SidebarMenuType::TABLE)),
      viewMenu_(std::make_shared<SQLSidebarMenu>(QStringLiteral("Views"), SidebarMenuType::TABLE)),
      selected_(std::move(selectedMenu)),
      helper_(std::move(helper))
{
    setObjectName(QStringLiteral("sqlSideBar"));
    setFixedWidth(sidebarWidth);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#sqlSideBar { background: %1; }").arg(theme::primary.name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("sqlSideBarHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 14, 12, 14);
    headerRow->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setPixmap(tintedIcon(QStringLiteral("assets/icons/dataset_linked.svg"), Qt::white, 22).pixmap(22, 22));
    auto* name = new QLabel(title, header);
    name->setObjectName(QStringLiteral("sqlSideBarTitle"));
    name->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: bold;"));
    headerRow->addWidget(icon);
    headerRow->addWidget(name, 1);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    auto* console = new QPushButton(QStringLiteral("SQL"), this);
    console->setObjectName(QStringLiteral("sqlConsoleButton"));
    console->setToolTip(QStringLiteral("Open a SQL console on this database"));
    console->setCursor(Qt::PointingHandCursor);
    console->setIcon(tintedIcon(QStringLiteral("assets/icons/dataset_linked.svg"), Qt::white, 14));
    console->setStyleSheet(
        QStringLiteral("QPushButton { color: white; font-size: 15px; font-weight: bold; border: none;"
                       " background: transparent; text-align: left; padding: 8px 12px; }"
                       " QPushButton:hover { background: %1; }")
            .arg(theme::secondary.name()));
    connect(console, &QPushButton::clicked, this, &SQLSideBar::consoleRequested);
    layout->addWidget(console);

    tree_ = new TreeRowView(this);
    tree_->setObjectName(QStringLiteral("sqlTablesTree"));
    tree_->setArrowColor(Qt::white);
    tree_->setTextColor(Qt::white);
    tree_->setHighlightColor(theme::secondary);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setStyleSheet(QStringLiteral("QTreeView { background: transparent; border: none; }"));
    model_ = new QStandardItemModel(this);
    tree_->setModel(model_);
    layout->addWidget(tree_, 1);

    rootItem_ = makeRoot(*tableMenu_, kTablesGroup);
    model_->appendRow(rootItem_);
    updateRoot();

    connect(tree_, &TreeRowView::expansionChanged, this, [this](const QModelIndex& index, bool expanded) {
        if (index.data(kEntryRole).toInt() != -1) return;
        (index.data(kGroupRole).toInt() == kViewsGroup ? viewMenu_ : tableMenu_)->expanded = expanded;
    });
    connect(tree_, &QAbstractItemView::clicked, this,
        [this](const QModelIndex& index) { onTileClicked(entryAt(index)); });

    loadTables();
}

SQLSideBar::~SQLSideBar() = default;

QStandardItem* SQLSideBar::makeRoot(const SQLSidebarMenu& menu, int group)
{
    auto* root = new QStandardItem(menu.name);
    root->setEditable(false);
    root->setData(-1, kEntryRole);
    root->setData(group, kGroupRole);
    root->setData(tintedIcon(QStringLiteral("assets/icons/table_rows.svg"), Qt::white, 14), Qt::DecorationRole);
    QFont rootFont = font();
    rootFont.setPixelSize(15);
    rootFont.setBold(true);
    root->setData(rootFont, Qt::FontRole);
    root->setData(QColor(Qt::white), Qt::ForegroundRole);
    root->setData(false, TreeRowRoles::Highlighted);
    return root;
}

std::shared_ptr<SQLSidebarMenu> SQLSideBar::entryAt(const QModelIndex& index) const
{
    const int i = index.data(kEntryRole).toInt();
    const bool view = index.data(kGroupRole).toInt() == kViewsGroup;
    const auto& list = view ? views_ : tables_;
    if (i >= 0 && i < list.size()) return list[i];
    return view ? viewMenu_ : tableMenu_;
}

void SQLSideBar::updateRoot()
{
    rootItem_->setData(loading_, TreeRowRoles::Busy);
    const auto show = [this](QStandardItem* root, const SQLSidebarMenu& menu) {
        if (menu.expanded) {
            tree_->expand(root->index());
        } else {
            tree_->collapse(root->index());
        }
    };
    show(rootItem_, *tableMenu_);
    if (viewsItem_) show(viewsItem_, *viewMenu_);
}

void SQLSideBar::loadTables()
{
    auto fetching = fetchTablesOf(helper_);
    runScreenTask(this, std::move(fetching),
        [this](QList<SQLSidebarMenu> tables) {
            tables_.clear();
            views_.clear();
            for (const SQLSidebarMenu& table : tables)
                (table.isView ? views_ : tables_).push_back(std::make_shared<SQLSidebarMenu>(table));
            treeNodes();
            updateRoot();
        },
        {.busy =
                [this](bool on) {
                    loading_ = on;
                    if (on) updateRoot();
                },
            .onError =
                [this](const QString& message) {
                    updateRoot();
                    showError(this, message);
                }});
}

void SQLSideBar::treeNodes()
{
    QFont tableFont = font();
    tableFont.setPixelSize(12);
    tableFont.setBold(true);
    const QIcon icon = tintedIcon(QStringLiteral("assets/icons/table_rows.svg"), Qt::white, 14);
    const auto fill = [&](QStandardItem* root, const QList<std::shared_ptr<SQLSidebarMenu>>& entries, int group) {
        root->removeRows(0, root->rowCount());
        for (int i = 0; i < entries.size(); ++i) {
            auto* item = new QStandardItem(label(*entries[i]));
            item->setEditable(false);
            item->setData(i, kEntryRole);
            item->setData(group, kGroupRole);
            item->setData(icon, Qt::DecorationRole);
            item->setData(tableFont, Qt::FontRole);
            item->setData(QColor(Qt::white), Qt::ForegroundRole);
            item->setData(entries[i] == selected_, TreeRowRoles::Highlighted);
            item->setToolTip(toolTipOf(*entries[i]));
            root->appendRow(item);
        }
    };
    fill(rootItem_, tables_, kTablesGroup);
    // The views' heading is there only when the database has views.
    if (!views_.isEmpty() && !viewsItem_) {
        viewsItem_ = makeRoot(*viewMenu_, kViewsGroup);
        model_->appendRow(viewsItem_);
    } else if (views_.isEmpty() && viewsItem_) {
        model_->removeRow(viewsItem_->row());
        viewsItem_ = nullptr;
    }
    if (viewsItem_) fill(viewsItem_, views_, kViewsGroup);
}

void SQLSideBar::onTileClicked(const std::shared_ptr<SQLSidebarMenu>& entry)
{
    if (!entry || entry->type != SidebarMenuType::TABLE_NAME) return;
    emit menuSelected(entry);
}

void SQLSideBar::setSelectedMenu(std::shared_ptr<SQLSidebarMenu> selected)
{
    selected_ = std::move(selected);
    for (QStandardItem* root : {rootItem_, viewsItem_}) {
        if (!root) continue;
        for (int i = 0; i < root->rowCount(); ++i) {
            QStandardItem* item = root->child(i);
            item->setData(entryAt(item->index()) == selected_, TreeRowRoles::Highlighted);
        }
    }
    refreshLabels();
}

void SQLSideBar::refreshLabels()
{
    for (QStandardItem* root : {rootItem_, viewsItem_}) {
        if (!root) continue;
        for (int i = 0; i < root->rowCount(); ++i) {
            QStandardItem* item = root->child(i);
            const std::shared_ptr<SQLSidebarMenu> entry = entryAt(item->index());
            if (entry->type != SidebarMenuType::TABLE_NAME) continue;
            const QString text = label(*entry);
            if (item->text() != text) item->setText(text);
            const QString tip = toolTipOf(*entry);
            if (item->toolTip() != tip) item->setToolTip(tip);
        }
    }
}

} // namespace vantrel
