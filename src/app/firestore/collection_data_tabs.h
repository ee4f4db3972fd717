#pragma once
// The loaded documents of a collection as a grid or as JSON: a tab bar
// (TABLE VIEW, JSON VIEW) with the document count and a refresh button,
// above the selected view.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "firestore/collection_data.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/firestore_browser.h"
#include "firestore_model/collection_table_controller.h"
#include "widgets/json_viewer.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

enum class CollectionViewTabs { TABLE_VIEW, JSON_VIEW };

class CollectionDataTabs : public QWidget {
    Q_OBJECT
public:
    // `browser` holds the query, its rows and its count, and must outlive the
    // tabs; `collection` is the one the rows were read from.
    CollectionDataTabs(FirestoreBrowser* browser, CollectionReference collection,
        CollectionTableController* controller, QWidget* parent = nullptr);
    ~CollectionDataTabs() override;

    static constexpr int kTabBarHeight = 60;

    CollectionViewTabs selected() const { return selected_; }
    // Selects a view and draws it.
    void changeTab(CollectionViewTabs value);
    // The list grew (a further batch): draws the selected view again.
    void documentsChanged();
    // A new query's first batch is in the list: shows it in the table view,
    // keeping the widgets that can be kept.
    void reload(CollectionReference collection);
    // Loaded documents were replaced in place (read again): draws them anew
    // on the same page.
    void documentsReplaced();
    // Why the last further batch failed (with "Retry"), or none.
    void setMoreFailure(const std::optional<QString>& message);
    // Why the query asked for last failed while these rows, of the query
    // before it, stay (a link in it shown whole, with "Copy link"), or none.
    void setQueryFailure(const std::optional<QString>& message);

    // document id -> {field -> display value}
    nlohmann::ordered_json jsonMap() const;
    // "<n> Doc" / "<n> Docs", then ", filtered: <k> condition(s)" while a
    // filter is active and ", sorted by <field> (ascending|descending)"
    // while a sort is.
    static QString countText(int documents, const std::optional<CollectionSort>& sort = std::nullopt,
        int conditions = 0);
    // The rows on screen of the query's total: "1–100 of 2,497" ("1–100 of
    // …" while the total is not known); "<n> Docs" as above when the whole
    // query fits on the one page shown.
    static QString countText(int firstRow, int lastRow, std::optional<qint64> total,
        const std::optional<CollectionSort>& sort, int conditions = 0);
    // The conditions of a filter object ("fieldFilter" and "unaryFilter"
    // leaves, nested ones included): what "filtered: N conditions" counts.
    static int filterConditions(const nlohmann::ordered_json& filter);

    // Whether a count is on its way.
    bool counting() const { return browser_->counting(); }
    // The server's total of the current query, once counted.
    const std::optional<qint64>& total() const { return browser_->total(); }
    // The filter of the query on screen (what "Export…" exports).
    const nlohmann::ordered_json& filter() const { return browser_->state().documentsQuery().filter; }

    // "Export…": every document of the query on screen, to a file.
    void openExport();
    // "Import…": documents from a file into a collection (this one by default).
    void openImport();

    CollectionData* collectionData() const { return data_; }
    JsonViewer* jsonViewer() const { return json_; }
    QLabel* countLabel() const { return count_; }
    QWidget* moreFailureBar() const { return moreFailure_; }
    QWidget* queryFailureBar() const { return queryFailure_; }

signals:
    void refreshRequested();
    void sortRequested(const vantrel::CollectionSort& sort);
    void editRequested(int element);
    // Documents were written into the collection at `path` (an import).
    void collectionWritten(const QString& path);

private:
    QWidget* tabs();
    void body();
    void styleTabs();
    void showCount();
    const std::vector<RunQueryResponseElement>& documents() const { return browser_->state().documents(); }
    const std::optional<CollectionSort>& sort() const { return browser_->state().documentsQuery().sort; }

    FirestoreBrowser* browser_;
    CollectionReference collection_;
    QPointer<CollectionTableController> controller_;
    CollectionViewTabs selected_ = CollectionViewTabs::TABLE_VIEW;

    QVBoxLayout* layout_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* moreFailure_ = nullptr;
    QLabel* moreFailureText_ = nullptr;
    QWidget* queryFailure_ = nullptr;
    QLabel* queryFailureText_ = nullptr;
    QPushButton* queryFailureCopy_ = nullptr;
    QPushButton* tableTab_ = nullptr;
    QPushButton* jsonTab_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<CollectionData> data_;
    QPointer<JsonViewer> json_;
};

} // namespace vantrel
