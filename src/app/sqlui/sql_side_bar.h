#pragma once
// The tables sidebar of a MySQL project: the project's name, the "SQL" entry
// that opens a console, then a tree: the root "Table" with one entry per base
// table and its row count ("≈ 16,067" while it is the catalogue's estimate),
// and, when the database has views, the root "Views" with one entry per view.
// Names are drawn with their bidirectional controls made visible.
#include <QList>
#include <QWidget>
#include <memory>

#include <QCoro/QCoroTask>

#include "sql/sql_records.h"

class QStandardItem;
class QStandardItemModel;
class QModelIndex;

namespace vantrel {

class SQLHelper;
class TreeRowView;

class SQLSideBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 250;

    SQLSideBar(std::shared_ptr<SQLSidebarMenu> selectedMenu, QString title, std::shared_ptr<SQLHelper> helper,
        QWidget* parent = nullptr);
    ~SQLSideBar() override;

    void loadTables();
    // A click on an entry: tables are chosen (menuSelected), other entries do nothing.
    void onTileClicked(const std::shared_ptr<SQLSidebarMenu>& entry);

    // The page's selection changed (highlight follows).
    void setSelectedMenu(std::shared_ptr<SQLSidebarMenu> selected);
    // Counts changed (labels follow).
    void refreshLabels();

    const SQLSidebarMenu& tableMenu() const { return *tableMenu_; }
    // The tables, in the order the catalogue gave them.
    const QList<std::shared_ptr<SQLSidebarMenu>>& tables() const { return tables_; }
    // The views, in the same order; their root is "Views".
    const QList<std::shared_ptr<SQLSidebarMenu>>& views() const { return views_; }
    const SQLSidebarMenu& viewMenu() const { return *viewMenu_; }
    bool loading() const { return loading_; }
    TreeRowView* tree() const { return tree_; }
    QStandardItemModel* model() const { return model_; }

    // The label of an entry as the tree shows it.
    static QString label(const SQLSidebarMenu& entry);

signals:
    // "SQL": a new console is asked for.
    void consoleRequested();
    // A table or view was chosen.
    void menuSelected(std::shared_ptr<SQLSidebarMenu> menu);

private:
    void treeNodes();
    void updateRoot();
    std::shared_ptr<SQLSidebarMenu> entryAt(const QModelIndex& index) const;
    QStandardItem* makeRoot(const SQLSidebarMenu& menu, int group);

    std::shared_ptr<SQLSidebarMenu> tableMenu_;
    std::shared_ptr<SQLSidebarMenu> viewMenu_;
    QList<std::shared_ptr<SQLSidebarMenu>> tables_;
    QList<std::shared_ptr<SQLSidebarMenu>> views_;
    bool loading_ = false;
    std::shared_ptr<SQLSidebarMenu> selected_;
    std::shared_ptr<SQLHelper> helper_;

    TreeRowView* tree_;
    QStandardItemModel* model_;
    QStandardItem* rootItem_ = nullptr;
    QStandardItem* viewsItem_ = nullptr;
};

} // namespace vantrel
