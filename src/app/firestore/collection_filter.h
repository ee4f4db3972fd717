#pragma once
// The filter builder's side panel: the where-condition of the collection
// query as a tree of unary, field and composite filters with nested filters,
// "Cancel" and "Apply". Every edit is reported at once, so that the tab's next
// request uses it even when the panel is closed without applying.
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include <nlohmann/json.hpp>

#include "firestore_model/filter_fields.h"
#include "firestore_model/filter_tree.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class CollectionTableController;

class CollectionFilter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1000;
    static constexpr int kTreeWidth = 600;
    static constexpr int kIndent = 70;
    static constexpr int kDataRowWidth = 530;

    // The public reference of the structured query filter.
    static QUrl referenceUrl();
    // Replaces the system's URL opener (tests observe what would be opened).
    static std::function<void(const QUrl&)> urlOpener;

    CollectionFilter(
        const nlohmann::ordered_json& filter, CollectionTableController* controller, QWidget* parent = nullptr);

    // The fields offered (from the loaded documents) and what typed values
    // are read against. Without them the grid's columns are offered.
    void setFieldChoices(std::vector<FilterFieldChoice> choices, FilterValueContext context);

    QTreeWidget* filterTree() const { return tree_; }
    // Why "Apply" was refused (a restriction of the service), or empty.
    QString problem() const;
    const FilterTree& tree() const { return model_; }
    nlohmann::ordered_json filterJson() const { return model_.filter()->toJson(); }
    // The row widget of the node with that key (null when it is not shown).
    QWidget* rowOf(const QString& key) const;
    // The keys of the shown nodes, depth first.
    QStringList shownKeys() const;

    void openReference();

signals:
    // The filter changed; its JSON as the query's "where" takes it.
    void edited(const nlohmann::ordered_json& filter);
    void applied(const nlohmann::ordered_json& filter);
    void closed();

private:
    // The parts of the panel: the title row, the tree of conditions, Cancel and Apply.
    QHBoxLayout* titleRow();
    void setUpTree();
    QHBoxLayout* buttonRow();
    void rebuild();
    // Whether every field filter with an operator has a value; the empty
    // value boxes say "Enter a value".
    bool checkValues();
    void scheduleRebuild();
    // Adds the rows of `node` at `depth`; `width` grows to the widest row's right edge.
    void addItem(const FilterNodePtr& node, QTreeWidgetItem* parent, int depth, int* width);
    QWidget* createNodeView(const FilterNodePtr& node);
    QWidget* memberRow(const FilterNodePtr& node);
    QWidget* unaryDataRow(const FilterNodePtr& node);
    QWidget* compositeDataRow(const FilterNodePtr& node);
    QWidget* nestedRow(const FilterNodePtr& node);
    QWidget* titledRow(const QString& objectName, const QString& title, bool withCross, std::function<void()> onClick,
        std::function<void()> onCross);
    void toggle(const FilterNodePtr& node);
    void changed();
    std::vector<FilterFieldChoice> choices() const;

    FilterTree model_;
    std::optional<std::vector<FilterFieldChoice>> choices_;
    FilterValueContext context_;
    QLabel* problem_ = nullptr;
    CollectionTableController* controller_;
    QTreeWidget* tree_;
    QHash<QString, QTreeWidgetItem*> items_;
    bool rebuildPending_ = false;
};

} // namespace vantrel
