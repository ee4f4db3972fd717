#pragma once
// The views the workspace puts in its tabs: the project list of the start
// page and "Home" tabs, and the page of an open project.
#include <QWidget>
#include <functional>

#include "core/creds.h"

namespace vantrel {

using OpenProject = std::function<void(const ProjectRef&)>;

QWidget* createProjectList(OpenProject onOpen, QWidget* parent);
QWidget* createProjectView(const FirebaseAdminCreds& creds, QWidget* parent);
QWidget* createProjectView(const SQLCreds& creds, QWidget* parent);

} // namespace vantrel
