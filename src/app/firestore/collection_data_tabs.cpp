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

CollectionDataTabs::CollectionDataTabs(
    FirestoreBrowser* browser, CollectionReference collection, CollectionTableController* controller, QWidget* parent)
    : QWidget(parent), browser_(browser), collection_(std::move(collection)), controller_(controller)
{
    setObjectName(QStringLiteral("collectionDataTabs"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(tabs());
    body();
    connect(browser_, &FirestoreBrowser::countChanged, this, &CollectionDataTabs::showCount);
    connect(browser_, &FirestoreBrowser::pageChanged, this, &CollectionDataTabs::showCount);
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

void CollectionDataTabs::showCount()
{
    const int loaded = documentCount(documents());
    const std::optional<qint64> total = browser_->knownTotal();
    if (data_) data_->totalChanged();
    const int conditions = filterConditions(filter());
    // The rows on screen: those of the grid's page (the page asked for may
    // still be loading).
    const int pages = loaded <= 0 ? 1 : (loaded + FirestoreQueryState::kPageSize - 1) / FirestoreQueryState::kPageSize;
    const int page = std::clamp(browser_->state().currentPage(), 1, pages);
    const int first = loaded <= 0 ? 0 : (page - 1) * FirestoreQueryState::kPageSize + 1;
    const int last = std::min(loaded, page * FirestoreQueryState::kPageSize);
    count_->setText(loaded <= 0 ? countText(0, sort(), conditions) : countText(first, last, total, sort(), conditions));
    const QString& failure = browser_->countFailure();
    if (browser_->total() || !(browser_->counting() || !failure.isEmpty())) {
        count_->setToolTip(QString());
    } else if (browser_->counting()) {
        count_->setToolTip(tr("Counting the documents of this query…"));
    } else {
        count_->setToolTip(tr("The documents of this query could not be counted: %1").arg(failure));
    }
}

void CollectionDataTabs::openExport()
{
    const int loaded = documentCount(documents());
    auto* dialog = new ExportDialog(collection_, filter(), sort(), browser_->knownTotal(), loaded);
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
    return vantrel::jsonMap(documents());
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

    count_ = new QLabel(countText(documentCount(documents()), sort()), bar);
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

void CollectionDataTabs::documentsChanged()
{
    showCount();
    body();
}

void CollectionDataTabs::documentsReplaced()
{
    documentsChanged();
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
        connect(retry, &QPushButton::clicked, this,
            [this] { browser_->changePage(browser_->state().currentPage(), true); });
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

void CollectionDataTabs::reload(CollectionReference collection)
{
    collection_ = std::move(collection);
    if (selected_ != CollectionViewTabs::TABLE_VIEW) {
        selected_ = CollectionViewTabs::TABLE_VIEW;
        styleTabs();
    }
    documentsChanged();
}

void CollectionDataTabs::body()
{
    // The grid already on screen takes the rows in place.
    if (selected_ == CollectionViewTabs::TABLE_VIEW && data_ && body_ == data_ && data_->setData(collection_)) return;
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    if (selected_ == CollectionViewTabs::TABLE_VIEW) {
        auto* data = new CollectionData(collection_, controller_, browser_, this);
        connect(data, &CollectionData::sortRequested, this, &CollectionDataTabs::sortRequested);
        connect(data, &CollectionData::refreshRequested, this, &CollectionDataTabs::refreshRequested);
        connect(data, &CollectionData::editRequested, this, &CollectionDataTabs::editRequested);
        connect(data, &CollectionData::exportRequested, this, &CollectionDataTabs::openExport);
        data_ = data;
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
