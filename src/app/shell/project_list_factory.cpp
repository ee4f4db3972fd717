#include "projects/project_list.h"
#include "shell/project_views.h"

namespace vantrel {

QWidget* createProjectList(OpenProject onOpen, QWidget* parent)
{
    return new ProjectList(std::move(onOpen), QStringLiteral("Add Project"), parent);
}

} // namespace vantrel
