#include "firestore/collection_data_tabs.h"

#include <algorithm>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/visible_text.h"
#include "core/web_links.h"
#include "firestore/collection_data.h"
#include "firestore/export_dialog.h"
#include "firestore/import_dialog.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/firestore_error_text.h"
#include "firestore_model/firestore_query_state.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/json_viewer.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

namespace vantrel {

namespace {

QCoro::Task<qint64> countQuery(
    CollectionReference collection, nlohmann::ordered_json filter, std::vector<QueryOrder> orders)
{
    auto pending = collection.count(std::move(filter), std::move(orders));
    const qint64 n = co_await pending;
    co_return n;
}

QString filterText(int conditions)
{
    if (conditions <= 0) return QString();
    return QStringLiteral(", filtered: %1 condition%2").arg(conditions).arg(conditions == 1 ? "" : "s");
}

QString sortText(const std::optional<CollectionSort>& sort)
{
    if (!sort || sort->direction == CollectionSortDirection::none) return QString();
    return QStringLiteral(", sorted by %1 (%2)")
        .arg(visibleText(sort->fieldName),
            sort->direction == CollectionSortDirection::ascending ? QStringLiteral("ascending")
                                                                  : QStringLiteral("descending"));
}

} // namespace

CollectionDataTabs::CollectionDataTabs(const std::vector<RunQueryResponseElement>& documents,
    std::optional<CollectionSort> sort, CollectionReference collection, int currentPage,
    CollectionTableController* controller, QWidget* parent)
    : QWidget(parent),
      documents_(documents),
      sort_(std::move(sort)),
      collection_(std::move(collection)),
      currentPage_(currentPage),
      controller_(controller)
{
    setObjectName(QStringLiteral("collectionDataTabs"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(tabs());
    body();
}

CollectionDataTabs::~CollectionDataTabs() = default;

QString CollectionDataTabs::countText(int documents, const std::optional<CollectionSort>& sort, int conditions)
{
    return QString::number(documents) + QStringLiteral(" Doc") + (documents == 1 ? QString() : QStringLiteral("s"))
        + filterText(conditions) + sortText(sort);
}

QString CollectionDataTabs::countText(
    int firstRow, int lastRow, std::optional<qint64> total, const std::optional<CollectionSort>& sort, int conditions)
{
    if (total && (*total == 0 || (firstRow <= 1 && lastRow >= *total))) return countText(int(*total), sort, conditions);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString of = total ? english.toString(*total) : QString(QChar(0x2026));
    return QStringLiteral("%1–%2 of %3").arg(english.toString(firstRow), english.toString(lastRow), of)
        + filterText(conditions) + sortText(sort);
}

int CollectionDataTabs::filterConditions(const nlohmann::ordered_json& filter)
{
    if (!filter.is_object()) return 0;
    int n = 0;
    for (const char* leaf : {"fieldFilter", "unaryFilter"})
        if (const auto it = filter.find(leaf); it != filter.end() && it->is_object()) ++n;
    if (const auto it = filter.find("compositeFilter"); it != filter.end() && it->is_object()) {
        if (const auto list = it->find("filters"); list != it->end() && list->is_array())
            for (const auto& nested : *list) n += filterConditions(nested);
    }
    return n;
}

void CollectionDataTabs::countDocuments(nlohmann::ordered_json filter, quint64 query)
{
    const int loaded = documentCount(documents_);
    // A further batch of a query already counted (or known whole) only
    // changes the loaded number.
    if (query != 0 && query == countedQuery_) {
        showCount();
        return;
    }
    if (loaded > 0) countedQuery_ = query;
    filter_ = std::move(filter);
    total_.reset();
    countFailure_.clear();
    const quint64 generation = ++countGeneration_;
    // A first batch that is not full holds every document of the query.
    counting_ = loaded > 0 && loaded % FirestoreQueryState::kBatchSize == 0;
    showCount();
    if (!counting_) return;
    // The sort is counted too: an order leaves out documents without its field.
    std::vector<QueryOrder> orders = sort_ ? sort_->orders() : std::vector<QueryOrder>{};
    runScreenTask(this, countQuery(collection_, filter_, std::move(orders)),
        [this, generation](qint64 n) {
            if (generation != countGeneration_) return;
            counting_ = false;
            total_ = n;
            showCount();
        },
        {.onError =
                [this, generation](const QString& message) {
                    if (generation != countGeneration_) return;
                    counting_ = false;
                    countFailure_ = message;
                    showCount();
                },
            .errorText = firestoreErrorText});
}

std::optional<qint64> CollectionDataTabs::knownTotal() const
{
    if (total_) return total_;
    // Without a count to wait for, the loaded documents are all of them.
    if (!counting_ && countFailure_.isEmpty()) return documentCount(documents_);
    return std::nullopt;
}

void CollectionDataTabs::showCount()
{
    const int loaded = documentCount(documents_);
    const std::optional<qint64> total = knownTotal();
    if (data_) data_->setTotalRows(total);
    const int conditions = filterConditions(filter_);
    // The rows on screen: those of the grid's page (the page asked for may
    // still be loading).
    const int pages = loaded <= 0 ? 1 : (loaded + FirestoreQueryState::kPageSize - 1) / FirestoreQueryState::kPageSize;
    const int page = std::clamp(currentPage_, 1, pages);
    const int first = loaded <= 0 ? 0 : (page - 1) * FirestoreQueryState::kPageSize + 1;
    const int last = std::min(loaded, page * FirestoreQueryState::kPageSize);
    count_->setText(loaded <= 0 ? countText(0, sort_, conditions) : countText(first, last, total, sort_, conditions));
    if (total_ || !(counting_ || !countFailure_.isEmpty())) {
        count_->setToolTip(QString());
    } else if (counting_) {
        count_->setToolTip(tr("Counting the documents of this query…"));
    } else {
        count_->setToolTip(tr("The documents of this query could not be counted: %1").arg(countFailure_));
    }
}

void CollectionDataTabs::openExport()
{
    const int loaded = documentCount(documents_);
    auto* dialog = new ExportDialog(collection_, filter_, sort_, knownTotal(), loaded);
    vantrelDialog(this, dialog);
}

void CollectionDataTabs::openImport()
{
    auto* dialog = new ImportDialog(collection_.firestore(), collection_.path());
    connect(dialog, &ImportDialog::imported, this, [this](const QString& path) {
        emit collectionWritten(path);
        if (path == collection_.path()) emit refreshRequested();
    });
    vantrelDialog(this, dialog);
}

nlohmann::ordered_json CollectionDataTabs::jsonMap() const
{
    return vantrel::jsonMap(documents_);
}

QWidget* CollectionDataTabs::tabs()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("collectionViewTabs"));
    bar->setFixedHeight(kTabBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(0);
    auto makeTab = [&](const QString& text, const QString& icon, CollectionViewTabs value) {
        auto* tab = new QPushButton(text, bar);
        tab->setFixedSize(200, kTabBarHeight);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setProperty("iconAsset", icon);
        connect(tab, &QPushButton::clicked, this, [this, value] { changeTab(value); });
        row->addWidget(tab);
        return tab;
    };
    tableTab_ = makeTab(
        QStringLiteral("TABLE VIEW"), QStringLiteral("assets/icons/table_rows.svg"), CollectionViewTabs::TABLE_VIEW);
    tableTab_->setObjectName(QStringLiteral("tableViewTab"));
    jsonTab_ = makeTab(
        QStringLiteral("JSON VIEW"), QStringLiteral("assets/icons/dataset_linked.svg"), CollectionViewTabs::JSON_VIEW);
    jsonTab_->setObjectName(QStringLiteral("jsonViewTab"));
    row->addStretch(1);

    count_ = new QLabel(countText(documentCount(documents_), sort_), bar);
    count_->setTextFormat(Qt::PlainText);
    count_->setObjectName(QStringLiteral("documentCount"));
    count_->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold;"));
    row->addWidget(count_);
    row->addSpacing(8);
    if (controller_ && controller_->canEdit()) {
        auto* import = new QPushButton(tr("Import…"), bar);
        import->setObjectName(QStringLiteral("importButton"));
        import->setCursor(Qt::PointingHandCursor);
        import->setToolTip(tr("Import documents from a JSON Lines or JSON file"));
        connect(import, &QPushButton::clicked, this, &CollectionDataTabs::openImport);
        row->addWidget(import);
    }
    auto* refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("refreshDocumentsButton"));
    refresh->setToolTip(tr("Refresh"));
    refresh->setIcon(vectorIcon(VectorIcon::REFRESH, theme::primary));
    refresh->setIconSize(QSize(22, 22));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QToolButton::clicked, this, &CollectionDataTabs::refreshRequested);
    row->addWidget(refresh);
    styleTabs();
    return bar;
}

void CollectionDataTabs::styleTabs()
{
    for (QPushButton* tab : {tableTab_, jsonTab_}) {
        const bool on = (tab == tableTab_) == (selected_ == CollectionViewTabs::TABLE_VIEW);
        const QColor color = on ? theme::secondary : widget_colors::grey;
        tab->setIcon(tintedIcon(tab->property("iconAsset").toString(), color, 20));
        tab->setIconSize(QSize(20, 20));
        tab->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; border-bottom: 2px solid %2;"
                                          " background: transparent; font-weight: bold; font-size: 14px; }")
                               .arg(color.name(), on ? color.name() : QStringLiteral("transparent")));
    }
}

void CollectionDataTabs::changeTab(CollectionViewTabs value)
{
    if (value == selected_ && body_) return;
    selected_ = value;
    styleTabs();
    body();
}

void CollectionDataTabs::documentsChanged(int currentPage)
{
    currentPage_ = currentPage;
    showCount();
    body();
}

void CollectionDataTabs::documentsReplaced()
{
    gridData_ = CollectionGridData();
    formatted_ = 0;
    documentsChanged(currentPage_);
}

void CollectionDataTabs::setMoreFailure(const std::optional<QString>& message)
{
    if (!message) {
        if (moreFailure_) moreFailure_->hide();
        return;
    }
    if (!moreFailure_) {
        moreFailure_ = new QWidget(this);
        moreFailure_->setObjectName(QStringLiteral("moreFailureBar"));
        auto* row = new QHBoxLayout(moreFailure_);
        row->setContentsMargins(10, 4, 10, 4);
        moreFailureText_ = new QLabel(moreFailure_);
        moreFailureText_->setObjectName(QStringLiteral("moreFailureText"));
        moreFailureText_->setTextFormat(Qt::PlainText);
        moreFailureText_->setWordWrap(true);
        moreFailureText_->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::red.name()));
        row->addWidget(moreFailureText_, 1);
        auto* retry = new QPushButton(tr("Retry"), moreFailure_);
        retry->setObjectName(QStringLiteral("retryMoreButton"));
        retry->setCursor(Qt::PointingHandCursor);
        connect(retry, &QPushButton::clicked, this, &CollectionDataTabs::retryRequested);
        row->addWidget(retry);
        layout_->insertWidget(1, moreFailure_);
    }
    moreFailureText_->setText(tr("More documents could not be loaded. %1").arg(*message));
    moreFailure_->show();
}

void CollectionDataTabs::setQueryFailure(const std::optional<QString>& message)
{
    if (!message) {
        if (queryFailure_) queryFailure_->hide();
        return;
    }
    if (!queryFailure_) {
        queryFailure_ = new QWidget(this);
        queryFailure_->setObjectName(QStringLiteral("queryFailureBar"));
        auto* row = new QHBoxLayout(queryFailure_);
        row->setContentsMargins(10, 4, 10, 4);
        queryFailureText_ = new QLabel(queryFailure_);
        queryFailureText_->setObjectName(QStringLiteral("queryFailureText"));
        queryFailureText_->setTextFormat(Qt::RichText);
        queryFailureText_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        queryFailureText_->setWordWrap(true);
        queryFailureText_->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::red.name()));
        connect(queryFailureText_, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
        row->addWidget(queryFailureText_, 1);
        queryFailureCopy_ = copyLinkButton(queryFailure_);
        row->addWidget(queryFailureCopy_, 0, Qt::AlignTop);
        layout_->insertWidget(1, queryFailure_);
    }
    const QString text
        = tr("These rows belong to the previous query: the one asked for last failed. %1").arg(*message);
    queryFailureText_->setText(linkedHtml(text));
    const QStringList links = webLinks(*message);
    queryFailureCopy_->setProperty("link", links.isEmpty() ? QString() : links.first());
    queryFailureCopy_->setVisible(!links.isEmpty());
    queryFailure_->show();
}

void CollectionDataTabs::reload(std::optional<CollectionSort> sort, CollectionReference collection, int currentPage)
{
    sort_ = std::move(sort);
    collection_ = std::move(collection);
    gridData_ = CollectionGridData();
    formatted_ = 0;
    if (selected_ != CollectionViewTabs::TABLE_VIEW) {
        selected_ = CollectionViewTabs::TABLE_VIEW;
        styleTabs();
    }
    documentsChanged(currentPage);
}

void CollectionDataTabs::body()
{
    if (selected_ == CollectionViewTabs::TABLE_VIEW) {
        if (formatted_ > documents_.size()) {
            gridData_ = CollectionGridData();
            formatted_ = 0;
        }
        // The grid formats the cells of the rows it shows, when it shows them.
        appendGridRows(gridData_, documents_, formatted_, sort_);
        formatted_ = documents_.size();
        // The grid already on screen takes the rows in place.
        if (data_ && body_ == data_ && data_->setData(collection_, currentPage_, sort_, gridData_)) return;
    }
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    if (selected_ == CollectionViewTabs::TABLE_VIEW) {
        auto* data = new CollectionData(collection_, controller_, currentPage_, sort_, documents_, gridData_, this);
        connect(data, &CollectionData::sortRequested, this, &CollectionDataTabs::sortRequested);
        connect(data, &CollectionData::refreshRequested, this, &CollectionDataTabs::refreshRequested);
        connect(data, &CollectionData::editRequested, this, &CollectionDataTabs::editRequested);
        connect(data, &CollectionData::exportRequested, this, &CollectionDataTabs::openExport);
        connect(data, &CollectionData::pageRequested, this, [this](int page, bool loadData) {
            currentPage_ = page;
            showCount();
            emit pageRequested(page, loadData);
        });
        data_ = data;
        data->setTotalRows(knownTotal());
        json_ = nullptr;
        body_ = data;
    } else {
        auto* viewer = new JsonViewer(jsonMap(), false, this);
        viewer->setObjectName(QStringLiteral("collectionJsonView"));
        json_ = viewer;
        data_ = nullptr;
        body_ = viewer;
    }
    layout_->addWidget(body_, 1);
    body_->show();
}

} // namespace vantrel
