#include "widgets/custom_grid_pagination.h"

#include "ui/theme.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace vantrel {

std::vector<int> pagination::pageNumbers(int page, int totalPage, int itemSize)
{
    std::vector<int> out;
    const int s = startPage(page, totalPage, itemSize);
    const int e = endPage(page, totalPage, itemSize);
    for (int i = s; i < e; ++i) out.push_back(i);
    return out;
}

CustomGridPagination::CustomGridPagination(int page, int totalPage, std::function<void(int)> onChange, QWidget* parent)
    : CustomGridPagination(page, totalPage, parent)
{
    if (onChange) connect(this, &CustomGridPagination::pageRequested, this, std::move(onChange));
}

CustomGridPagination::CustomGridPagination(QWidget* parent) : CustomGridPagination(1, 0, parent)
{ }

CustomGridPagination::CustomGridPagination(int page, int totalPage, QWidget* parent)
    : QWidget(parent), page_(page), totalPage_(totalPage)
{
    setObjectName(QStringLiteral("customGridPagination"));
    setAccessibleName(tr("Pages"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("paginationScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("paginationContent"));
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1); // content sits at the right end

    auto makeArrow = [this, row](const char* name, const QString& label, VectorIcon icon, auto action) {
        auto* b = new QToolButton(content_);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(label);
        b->setToolTip(label);
        b->setAutoRaise(true);
        b->setIconSize(QSize(24, 24));
        b->setFixedSize(int(iconSplashRadius * 2) - 5, barHeight);
        b->setProperty("vectorIcon", int(icon));
        connect(b, &QToolButton::clicked, this, action);
        row->addWidget(b);
        return b;
    };
    first_ = makeArrow("firstPageButton", tr("First page"), VectorIcon::FIRST_PAGE, &CustomGridPagination::firstPage);
    before_ = makeArrow("previousPageButton", tr("Previous page"), VectorIcon::NAVIGATE_BEFORE, &CustomGridPagination::beforePage);
    numbersLayout_ = new QHBoxLayout;
    numbersLayout_->setContentsMargins(0, 0, 0, 0);
    numbersLayout_->setSpacing(0);
    row->addLayout(numbersLayout_);
    next_ = makeArrow("nextPageButton", tr("Next page"), VectorIcon::NAVIGATE_NEXT, &CustomGridPagination::nextPage);
    last_ = makeArrow("lastPageButton", tr("Last page"), VectorIcon::LAST_PAGE, &CustomGridPagination::lastPage);

    scroll_->setWidget(content_);
    rebuild();
}

int CustomGridPagination::itemSize() const
{
    return pagination::itemSize(maxWidth_);
}
int CustomGridPagination::startPage() const
{
    return pagination::startPage(page_, totalPage_, itemSize());
}
int CustomGridPagination::endPage() const
{
    return pagination::endPage(page_, totalPage_, itemSize());
}
std::vector<int> CustomGridPagination::pageNumbers() const
{
    return pagination::pageNumbers(page_, totalPage_, itemSize());
}
int CustomGridPagination::pageSizeToMove() const
{
    return pagination::pageSizeToMove(itemSize());
}
bool CustomGridPagination::isFirstPage() const
{
    return pagination::isFirstPage(page_);
}
bool CustomGridPagination::isLastPage() const
{
    return pagination::isLastPage(page_, totalPage_);
}

void CustomGridPagination::setPage(int page)
{
    setPages(page, totalPage_);
}

void CustomGridPagination::setTotalPage(int totalPage)
{
    setPages(page_, totalPage);
}

void CustomGridPagination::setPages(int page, int totalPage)
{
    if (page == page_ && totalPage == totalPage_) return;
    page_ = page;
    totalPage_ = totalPage;
    rebuild();
}

void CustomGridPagination::movePage(int n)
{
    emit pageRequested(n);
}

void CustomGridPagination::firstPage()
{
    movePage(1);
}
void CustomGridPagination::lastPage()
{
    movePage(totalPage_);
}

void CustomGridPagination::beforePage()
{
    page_ = pagination::beforePage(page_, itemSize());
    movePage(page_);
    rebuild();
}

void CustomGridPagination::nextPage()
{
    page_ = pagination::nextPage(page_, totalPage_, itemSize());
    movePage(page_);
    rebuild();
}

QSize CustomGridPagination::sizeHint() const
{
    return QSize(650, barHeight);
}

void CustomGridPagination::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != maxWidth_) {
        maxWidth_ = event->size().width();
        rebuild();
    }
}

QFont CustomGridPagination::getNumberTextStyle(bool isCurrent) const
{
    QFont f = font();
    f.setPixelSize(isCurrent ? 14 : 12);
    return f;
}

QString CustomGridPagination::getNumberButtonStyle(bool isCurrent) const
{
    const QColor c = isCurrent ? theme::secondary : widget_colors::grey;
    return QStringLiteral("QPushButton { background: transparent; border: none; padding: 0 0 10px 5px; color: %1; }")
        .arg(c.name());
}

QPushButton* CustomGridPagination::makeNumberButton()
{
    auto* b = new QPushButton(content_);
    b->setObjectName(QStringLiteral("pageNumberButton"));
    b->setFlat(true);
    b->setFixedHeight(barHeight);
    b->setMinimumWidth(32);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this, b] { movePage(b->property("pageIndex").toInt() + 1); });
    return b;
}

void CustomGridPagination::styleArrow(QToolButton* button, bool enabled, bool handCursor)
{
    button->setEnabled(enabled);
    const auto icon = VectorIcon(button->property("vectorIcon").toInt());
    button->setIcon(vectorIcon(icon, enabled ? theme::secondary : widget_colors::grey));
    if (handCursor)
        button->setCursor(Qt::PointingHandCursor);
    else
        button->unsetCursor();
}

void CustomGridPagination::rebuild()
{
    const std::vector<int> indexes = pageNumbers();
    while (numberButtons_.size() < indexes.size()) {
        QPushButton* b = makeNumberButton();
        numbersLayout_->addWidget(b);
        numberButtons_.push_back(b);
    }
    for (size_t i = 0; i < numberButtons_.size(); ++i) {
        QPushButton* b = numberButtons_[i];
        if (i >= indexes.size()) {
            b->hide();
            b->setText(QString());
            b->setProperty("pageIndex", -1);
            continue;
        }
        const int index = indexes[i];
        const bool isCurrent = page_ == index + 1;
        b->setText(QString::number(index + 1));
        b->setAccessibleName(isCurrent ? tr("Page %1, current page").arg(index + 1) : tr("Page %1").arg(index + 1));
        b->setProperty("pageIndex", index);
        if (b->property("isCurrent").isNull() || b->property("isCurrent").toBool() != isCurrent) {
            b->setProperty("isCurrent", isCurrent);
            b->setFont(getNumberTextStyle(isCurrent));
            b->setStyleSheet(getNumberButtonStyle(isCurrent));
        }
        b->show();
    }
    const bool canGoBack = page_ > 1;
    const bool canGoOn = page_ < totalPage_;
    styleArrow(first_, canGoBack, canGoBack);
    styleArrow(before_, canGoBack, !isFirstPage());
    styleArrow(next_, canGoOn, !isLastPage());
    styleArrow(last_, canGoOn, canGoOn);
    // Keep the right end (the last page arrows) in view.
    if (auto* bar = scroll_->horizontalScrollBar()) bar->setValue(bar->maximum());
}

} // namespace vantrel
