#include "sqlui/sql_side_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <exception>

#include "sql/sql_helper.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/tree_row_view.h"

namespace vantrel {

namespace {
constexpr int kEntryRole = Qt::UserRole + 1; // index in tables_, -1 for the root

// The helper stays alive until the server has answered.
QCoro::Task<QList<SQLSidebarMenu>> fetchTablesOf(std::shared_ptr<SQLHelper> helper)
{
    auto fetching = helper->fetchTables();
    co_return co_await fetching;
}
} // namespace

QString SQLSideBar::label(const SQLSidebarMenu& entry)
{
    if (entry.type != SidebarMenuType::TABLE_NAME || !entry.count) return entry.name;
    return entry.name + QStringLiteral(" (") + QString::number(*entry.count) + QStringLiteral(")");
}

SQLSideBar::SQLSideBar(std::shared_ptr<SQLSidebarMenu> selectedMenu, QString title, std::shared_ptr<SQLHelper> helper,
    SQLMenuSelected onSelected, QWidget* parent)
    : QWidget(parent),
      tableMenu_(std::make_shared<SQLSidebarMenu>(QStringLiteral("Table"), SidebarMenuType::TABLE)),
      selected_(std::move(selectedMenu)),
      helper_(std::move(helper)),
      onSelected_(std::move(onSelected))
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

    rootItem_ = new QStandardItem(tableMenu_->name);
    rootItem_->setEditable(false);
    rootItem_->setData(-1, kEntryRole);
    rootItem_->setData(tintedIcon(QStringLiteral("assets/icons/table_rows.svg"), Qt::white, 14), Qt::DecorationRole);
    QFont rootFont = font();
    rootFont.setPixelSize(15);
    rootFont.setBold(true);
    rootItem_->setData(rootFont, Qt::FontRole);
    rootItem_->setData(QColor(Qt::white), Qt::ForegroundRole);
    rootItem_->setData(false, TreeRowRoles::Highlighted);
    model_->appendRow(rootItem_);
    updateRoot();

    connect(tree_, &TreeRowView::expansionChanged, this, [this](const QModelIndex& index, bool expanded) {
        if (index.data(kEntryRole).toInt() == -1) tableMenu_->expanded = expanded;
    });
    connect(tree_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        const int i = index.data(kEntryRole).toInt();
        onTileClicked(i >= 0 && i < tables_.size() ? tables_[i] : tableMenu_);
    });

    loadTables();
}

SQLSideBar::~SQLSideBar() = default;

void SQLSideBar::updateRoot()
{
    rootItem_->setData(loading_, TreeRowRoles::Busy);
    if (tableMenu_->expanded) {
        tree_->expand(rootItem_->index());
    } else {
        tree_->collapse(rootItem_->index());
    }
}

void SQLSideBar::loadTables()
{
    auto fetching = fetchTablesOf(helper_);
    runScreenTask(this, std::move(fetching),
        [this](QList<SQLSidebarMenu> tables) {
            tables_.clear();
            for (const SQLSidebarMenu& table : tables) tables_.push_back(std::make_shared<SQLSidebarMenu>(table));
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
    rootItem_->removeRows(0, rootItem_->rowCount());
    QFont tableFont = font();
    tableFont.setPixelSize(12);
    tableFont.setBold(true);
    const QIcon icon = tintedIcon(QStringLiteral("assets/icons/table_rows.svg"), Qt::white, 14);
    for (int i = 0; i < tables_.size(); ++i) {
        auto* item = new QStandardItem(label(*tables_[i]));
        item->setEditable(false);
        item->setData(i, kEntryRole);
        item->setData(icon, Qt::DecorationRole);
        item->setData(tableFont, Qt::FontRole);
        item->setData(QColor(Qt::white), Qt::ForegroundRole);
        item->setData(tables_[i] == selected_, TreeRowRoles::Highlighted);
        item->setToolTip(tables_[i]->name);
        rootItem_->appendRow(item);
    }
}

void SQLSideBar::onTileClicked(const std::shared_ptr<SQLSidebarMenu>& entry)
{
    if (!entry || entry->type != SidebarMenuType::TABLE_NAME) return;
    if (onSelected_) onSelected_(entry);
}

void SQLSideBar::setSelectedMenu(std::shared_ptr<SQLSidebarMenu> selected)
{
    selected_ = std::move(selected);
    for (int i = 0; i < rootItem_->rowCount(); ++i) {
        QStandardItem* item = rootItem_->child(i);
        const int entry = item->data(kEntryRole).toInt();
        item->setData(entry >= 0 && entry < tables_.size() && tables_[entry] == selected_, TreeRowRoles::Highlighted);
    }
    refreshLabels();
}

void SQLSideBar::refreshLabels()
{
    for (int i = 0; i < rootItem_->rowCount(); ++i) {
        QStandardItem* item = rootItem_->child(i);
        const int entry = item->data(kEntryRole).toInt();
        if (entry >= 0 && entry < tables_.size()) {
            const QString text = label(*tables_[entry]);
            if (item->text() != text) item->setText(text);
        }
    }
}

} // namespace vantrel
