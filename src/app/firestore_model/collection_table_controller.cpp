/*
 * Holds the filterable fields and the edit and delete switches; the setters store their value
 * first and then emit changed(), even when it equals the old one.
 */
#include "firestore_model/collection_table_controller.h"

namespace vantrel {

CollectionTableController::CollectionTableController(bool canDelete, bool canEdit, QObject* parent)
    : QObject(parent), canEdit_(canEdit), canDelete_(canDelete)
{ }

void CollectionTableController::setCanEdit(bool on)
{
    canEdit_ = on;
    emit changed();
}

void CollectionTableController::setCanDelete(bool on)
{
    canDelete_ = on;
    emit changed();
}

void CollectionTableController::addColumns(std::vector<FieldFilter> list)
{
    filterFields_ = std::move(list);
    emit changed();
}

} // namespace vantrel
