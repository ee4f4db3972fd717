#pragma once
// How a page asks the workspace to open a saved project in a tab.
#include <QString>
#include <functional>

#include "core/creds.h"

namespace vantrel {

// `documentId` names the saved record the project was opened from (empty
// when unknown), so that the workspace can follow its changes.
using OpenProject = std::function<void(const ProjectRef&, const QString& documentId)>;

} // namespace vantrel
