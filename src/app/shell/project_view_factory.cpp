#include "shell/project_views.h"

#include "firestore/firestore_data_tab.h"
#include "sqlui/sql_home_page.h"

namespace vantrel {

QWidget* createProjectView(const FirebaseAdminCreds& creds, QWidget* parent)
{
    return new FirestoreDataTab(creds, parent);
}

QWidget* createProjectView(const SQLCreds& creds, QWidget* parent)
{
    return new SQLHomePage(creds, parent);
}

} // namespace vantrel
