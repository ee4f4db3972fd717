#include "projects/change_password.h"
#include "projects/project_list.h"
#include "shell/project_views.h"
#include "ui/notices.h"

namespace vantrel {

QWidget* createProjectList(OpenProject onOpen, QWidget* parent)
{
    return new ProjectList(std::move(onOpen), QStringLiteral("Add Project"), parent);
}

void showChangePassword(QWidget* context)
{
    vantrelDialog(context, new ChangePassword);
}

} // namespace vantrel
