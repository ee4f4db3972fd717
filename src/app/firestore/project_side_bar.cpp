#include "firestore/project_side_bar.h"

namespace vantrel {

ProjectSideBar::ProjectSideBar(Firestore firestore, QString selectedPath, QWidget* parent)
    : QWidget(parent)
    , firestore_(std::move(firestore))
    , selectedPath_(std::move(selectedPath))
{
    setObjectName(QStringLiteral("projectSideBar"));
    setFixedWidth(kWidth);
}

ProjectSideBar::~ProjectSideBar() = default;

void ProjectSideBar::refreshData() { }

} // namespace vantrel
