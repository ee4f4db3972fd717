#pragma once
// The steps a person takes to add a project, shared by the tests that add one:
// the project list on screen, its "Add Project" card, and a kind's tile.
#include <QTest>

#include "projects/add_project.h"
#include "projects/project_list.h"
#include "shell/home_page.h"
#include "shell/my_app.h"
#include "support/await.h"

namespace vantrel::test {

// The project list on screen: the start page's or the current Home tab's.
inline ProjectList* shownProjectList(HomePage* home)
{
    QWidget* page = home->tabs().empty() ? home->startPage() : home->currentView();
    if (auto* list = qobject_cast<ProjectList*>(page)) return list;
    return page ? page->findChild<ProjectList*>() : nullptr;
}

// A click on the list's "Add Project" card; the panel it opens, or null.
inline AddProject* openAddPanel(MyApp* app, HomePage* home)
{
    ProjectList* list = shownProjectList(home);
    if (!list || !waitFor([&] { return !list->cards().isEmpty(); })) return nullptr;
    QTest::mouseClick(list->cards().first(), Qt::LeftButton);
    return app->overlays().isEmpty() ? nullptr : app->overlays().last()->findChild<AddProject*>();
}

inline ProjectKindTile* kindTile(AddProject* panel, ProjectType type)
{
    for (auto* t : panel->findChildren<ProjectKindTile*>())
        if (t->type() == type) return t;
    return nullptr;
}

} // namespace vantrel::test
