#pragma once
// The workspace: an ordered list of tabs, each owning its view (an open
// project or a "Home" project list), or the start page while none is open.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "backend/backend.h"
#include "core/creds.h"

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;

namespace vantrel {

struct VantrelTab {
    QString title;
    QWidget* view;
    // The saved record the project was opened from (empty: none known) and
    // the settings it was opened with; `newer` holds the record's settings
    // once they were changed since, until the tab is reopened with them.
    QString documentId;
    ProjectRef project;
    std::optional<ProjectRef> newer;
};

// The selection over the tabs. Made afresh whenever the list changes.
class TabController : public QObject {
    Q_OBJECT
public:
    TabController(int index, int length, QObject* parent = nullptr)
        : QObject(parent), index_(index), length_(length) { }
    int index() const { return index_; }
    int length() const { return length_; }
    void animateTo(int index);

signals:
    void changed();

private:
    int index_;
    int length_;
};

// A label that cuts its text to one line with an ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElided();
    QString full_;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    // Opens a project: replaces the selected tab (a Home tab) or creates the
    // first tab. Anything but a project shows "Invalid View".
    void addTab(const ProjectRef& project, const QString& documentId = QString());
    // Opens the selected tab again with the settings its saved record was
    // changed to.
    void reopenChangedTab();
    // The line above a tab whose saved project was changed since it was
    // opened (with "Reopen"); hidden otherwise.
    QWidget* changedBar() const { return changedBar_; }
    // The add button: appends a "Home" tab and selects it.
    void addHomeTab();
    // A tab's close button (and Ctrl+W). A view that has to ask first (an
    // open transaction) is closed once it agrees.
    void closeTab(int index);
    // A click on a tab header.
    void selectTab(int index);

    TabController* getTabController(int index = 0);
    void updatePage();

    const std::vector<VantrelTab>& tabs() const { return tabs_; }
    TabController* tabController() const { return tabController_.get(); }
    QWidget* currentView() const;
    // The start page (app bar and project list) while no tab is open.
    QWidget* startPage() const { return startPage_; }

    // The account control at the right end of the app bar and the tab strip.
    QWidget* loginIcon(QWidget* parent);
    QWidget* vantrelAppBar(QWidget* parent);

protected:
    // An unverified address may have been verified elsewhere (another
    // installation, the mailed link): the account is read again when the
    // window comes to the front.
    void changeEvent(QEvent* event) override;

private:
    // The parts of the tab page, built once by the constructor.
    QWidget* buildStrip(QWidget* parent);
    QWidget* buildChangedBar(QWidget* parent);
    void addShortcuts();
    void removeTab(int index);
    void buildStartPage();
    void rebuildStrip();
    void syncViews();
    void signOut();
    // Follows the saved records of the open tabs: an edited one offers to
    // reopen, a deleted one closes with a notice.
    void watchSavedProjects();
    void savedProjectsChanged(const std::vector<StoredDocument>& documents);
    void updateChangedBar();

    std::vector<VantrelTab> tabs_;
    std::unique_ptr<TabController> tabController_;

    QStackedLayout* pages_;
    QPointer<QWidget> startPage_;
    QWidget* tabPage_;
    QWidget* strip_;
    QScrollArea* headerScroll_;
    QWidget* headerRow_ = nullptr;
    QHBoxLayout* stripLayout_;
    QWidget* stripLogin_ = nullptr;
    QStackedWidget* views_;
    QWidget* changedBar_;
    QLabel* changedText_;
    QPointer<LiveQuery> savedProjects_;
};

} // namespace vantrel
