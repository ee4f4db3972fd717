#include "projects/saved_projects_list.h"
#include "shell/project_views.h"

namespace vantrel {

QWidget* createProjectList(OpenProject onOpen, QWidget* parent)
{
    return new SavedProjectsList(std::move(onOpen), parent);
}

} // namespace vantrel
