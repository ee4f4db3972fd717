#pragma once
// How a page asks the workspace to open a saved project in a tab.
#include <functional>

#include "core/creds.h"

namespace vantrel {

using OpenProject = std::function<void(const ProjectRef&)>;

} // namespace vantrel
