#pragma once
// The user's saved projects as cards, live from the backend, with the add
// card in front. The body of the workspace's start page and of every "Home"
// tab.
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

#include "backend/backend.h"
#include "core/task_slot.h"
#include "projects/open_project.h"

class QLabel;
class QVBoxLayout;

namespace vantrel {

// One 200 x 200 card: an icon above a label, the whole card one button.
class ProjectCard : public QPushButton {
    Q_OBJECT
public:
    ProjectCard(const QString& label, const QString& icon, const QColor& color, QWidget* parent = nullptr);
    QString label() const { return label_; }
    // The asset of the icon drawn on the card.
    QString icon() const { return icon_; }
    // A line of smaller text under the label (used for records that cannot be read).
    void setNote(const QString& note, const QColor& color);
    // A line naming where the project lives (a MySQL server's host), under the label.
    void setDetail(const QString& detail, const QColor& color);
    // Gives the card its menu button (and the context-menu key, Delete and
    // F2); the list fills the menu.
    void setMenuEnabled(bool enabled);

signals:
    void menuRequested(const QPoint& globalPos);
    void deleteRequested();
    void renameRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void addLine(const char* objectName, const QString& text, const QColor& color);

    QString label_;
    QString icon_;
    QVBoxLayout* column_;
    QWidget* menuButton_ = nullptr;
};

class ProjectList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardSize = 200;

    // `title` is the label of the add card ("Add Project").
    ProjectList(OpenProject onOpen, QString title, QWidget* parent = nullptr);

    // What the list shows: "Loading", "Something went wrong" or the header
    // text "Your Projects(N)".
    QString state() const { return state_; }
    // The records of the last result, decoded, in the query's order.
    const std::vector<DecodedProject>& projects() const { return projects_; }
    // True while the line saying that the backend's service cannot be
    // reached is shown (the cards are then the last ones seen).
    bool isOffline() const;
    // The cards in the order shown: the add card first.
    QList<ProjectCard*> cards() const;

    ProjectCard* projectsCard(const QString& label, std::function<void()> onPressed);
    void openProject(const ProjectRef& creds, const QString& documentId = QString());

    // What a card's menu offers for a saved project.
    void editProject(const DecodedProject& project);
    void renameProject(const DecodedProject& project);
    void duplicateProject(const DecodedProject& project);
    void deleteProject(const DecodedProject& project);
    // The name a card shows for a saved project.
    static QString cardLabel(const DecodedProject& project);

    // Where the offline help page is: the installed copy (share/vantrel/help
    // beside the executable's folder) or the one next to a build tree's
    // executable.
    static QUrl helpPageUrl();
    // Opens the help page in the system's web browser.
    void openHelp();
    // Replaces the system's URL opener (tests observe what would be opened).
    static std::function<void(const QUrl&)> urlOpener;

signals:
    // A card (or a project just added) asks to be opened.
    void openRequested(const ProjectRef& creds, const QString& documentId);

private:
    void showRecords(const std::vector<StoredDocument>& documents);
    void showProjects(std::vector<DecodedProject> projects);
    void showMessage(const QString& text);
    void clearContent();
    void openAddProject();
    void showCardMenu(const DecodedProject& project, const QPoint& globalPos);
    void setOffline(bool offline);

    QString title_;
    QPointer<LiveQuery> query_;
    QVBoxLayout* content_;
    QLabel* offline_;
    QPointer<QWidget> cards_;
    QString state_;
    std::vector<DecodedProject> projects_;
    async::TaskSlot decoding_; // the newest snapshot's records, being decoded
};

} // namespace vantrel
