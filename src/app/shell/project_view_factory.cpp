#include "shell/project_views.h"

#include "firestore/firestore_project_page.h"
#include "sqlui/sql_home_page.h"

namespace vantrel {

QWidget* createProjectView(const FirebaseAdminCreds& creds, QWidget* parent)
{
    return new FirestoreProjectPage(creds, parent);
}

QWidget* createProjectView(const SQLCreds& creds, QWidget* parent)
{
    return new SQLHomePage(creds, parent);
}

} // namespace vantrel
