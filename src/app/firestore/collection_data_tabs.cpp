#include "firestore/collection_data_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/visible_text.h"
#include "firestore/collection_data.h"
#include "firestore_model/collection_grid_data.h"
#include "ui/common_ui.h"
#include "ui/theme.h"
#include "widgets/json_viewer.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

namespace vantrel {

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

QString CollectionDataTabs::countText(int documents, const std::optional<CollectionSort>& sort)
{
    QString text
        = QString::number(documents) + QStringLiteral(" Doc") + (documents == 1 ? QString() : QStringLiteral("s"));
    if (sort && sort->direction != CollectionSortDirection::none)
        text += QStringLiteral(", sorted by %1 (%2)")
                    .arg(visibleText(sort->fieldName),
                        sort->direction == CollectionSortDirection::ascending ? QStringLiteral("ascending")
                                                                              : QStringLiteral("descending"));
    return text;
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
    count_->setObjectName(QStringLiteral("documentCount"));
    count_->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold;"));
    row->addWidget(count_);
    row->addSpacing(8);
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
    count_->setText(countText(documentCount(documents_), sort_));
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
        connect(data, &CollectionData::pageRequested, this, [this](int page, bool loadData) {
            currentPage_ = page;
            emit pageRequested(page, loadData);
        });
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
