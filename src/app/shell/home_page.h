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

#include "core/creds.h"

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;

namespace vantrel {

struct VantrelTab {
    QString title;
    QWidget* view;
};

// The selection over the tabs. Made afresh whenever the list changes.
class TabController : public QObject {
    Q_OBJECT
public:
    TabController(int index, int length, QObject* parent = nullptr)
        : QObject(parent), m_index(index), m_length(length) {}
    int index() const { return m_index; }
    int length() const { return m_length; }
    void animateTo(int index);

signals:
    void changed();

private:
    int m_index;
    int m_length;
};

// A label that cuts its text to one line with an ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElided();
    QString m_full;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    // Opens a project: replaces the selected tab (a Home tab) or creates the
    // first tab. Anything but a project shows "Invalid View".
    void addTab(const ProjectRef& project);
    // The add button: appends a "Home" tab and selects it.
    void addHomeTab();
    // A tab's close button.
    void closeTab(int index);
    // A click on a tab header.
    void selectTab(int index);

    TabController* getTabController(int index = 0);
    void updatePage();

    const std::vector<VantrelTab>& tabs() const { return m_tabs; }
    TabController* tabController() const { return m_tabController.get(); }
    QWidget* currentView() const;
    // The start page (app bar and project list) while no tab is open.
    QWidget* startPage() const { return m_startPage; }

    // The account control at the right end of the app bar and the tab strip.
    QWidget* loginIcon(QWidget* parent);
    QWidget* vantrelAppBar(QWidget* parent);

private:
    void buildStartPage();
    void rebuildStrip();
    void syncViews();
    void signOut();

    std::vector<VantrelTab> m_tabs;
    std::unique_ptr<TabController> m_tabController;

    QStackedLayout* m_pages;
    QPointer<QWidget> m_startPage;
    QWidget* m_tabPage;
    QWidget* m_strip;
    QScrollArea* m_headerScroll;
    QWidget* m_headerRow = nullptr;
    QHBoxLayout* m_stripLayout;
    QWidget* m_stripLogin = nullptr;
    QStackedWidget* m_views;
};

} // namespace vantrel
