#pragma once
// The views the workspace puts in its tabs: the project list of the start
// page and "Home" tabs, and the page of an open project.
#include <QWidget>
#include <functional>

#include "core/creds.h"
#include "projects/open_project.h"

namespace vantrel {

QWidget* createProjectList(OpenProject onOpen, QWidget* parent);
QWidget* createProjectView(const FirebaseAdminCreds& creds, QWidget* parent);
QWidget* createProjectView(const SQLCreds& creds, QWidget* parent);
// The account's password-change panel, opened over `context`'s window.
void showChangePassword(QWidget* context);

} // namespace vantrel
