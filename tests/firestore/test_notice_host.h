#pragma once
// A window root for screen tests: it hosts one screen and records the
// notices and panels the screen opens, as the app's root would show them.
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/notice_host.h"

namespace vantrel::test {

class TestNoticeHost : public QWidget, public NoticeHost {
public:
    TestNoticeHost()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        banner_ = new QLabel(this);
        banner_->setObjectName(QStringLiteral("errorBannerText"));
        banner_->setStyleSheet(QStringLiteral("background: #B3261E; color: white; padding: 8px;"));
        banner_->hide();
        layout->addWidget(banner_);
        body_ = new QHBoxLayout;
        body_->setContentsMargins(0, 0, 0, 0);
        body_->setSpacing(0);
        body_->addStretch(1);
        layout->addLayout(body_, 1);
        resize(1300, 800);
    }

    // Takes ownership of `screen`; a screen that does not stretch sits at the left.
    void host(QWidget* screen, int stretch = 0)
    {
        body_->insertWidget(body_->count() - 1, screen, stretch);
        if (stretch > 0) body_->setStretch(body_->count() - 1, 0);
    }

    void showBanner(const QString& message) override
    {
        banners.append(message);
        banner_->setText(message);
        banner_->show();
    }
    void hideBanner() override { banner_->hide(); }
    void showSnackBar(const QString& message) override { snackBars.append(message); }
    void openOverlay(QWidget* content, OverlayPlacement, const QColor&) override
    {
        // A right-hand panel 700 wide over the screen, as the app shows it.
        content->setParent(this);
        content->setAutoFillBackground(true);
        content->setGeometry(width() - 700, 0, 700, height());
        content->show();
        content->raise();
        overlays.append(content);
    }
    bool closeOverlayOf(const QWidget* inside) override
    {
        for (int i = 0; i < overlays.size(); ++i) {
            if (overlays[i] && (overlays[i] == inside || overlays[i]->isAncestorOf(inside))) {
                overlays[i]->deleteLater();
                overlays.removeAt(i);
                return true;
            }
        }
        return false;
    }

    QString bannerText() const { return banner_->isVisible() ? banner_->text() : QString(); }

    QStringList banners;
    QStringList snackBars;
    QList<QPointer<QWidget>> overlays;

private:
    QLabel* banner_;
    QHBoxLayout* body_;
};

} // namespace vantrel::test
