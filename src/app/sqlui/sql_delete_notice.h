#pragma once
// The error notice of a delete that did not remove the row.
#include <QString>

#include "sql/sql_records.h"

namespace vantrel {

inline QString deleteFailedNotice(const SQLDeleteResult& result)
{
    if (result.referencedBy) {
        const QString table = result.referencedBy->isEmpty()
            ? QStringLiteral("another table")
            : QStringLiteral("the table \"%1\"").arg(*result.referencedBy);
        return QStringLiteral("This row cannot be deleted: rows of %1 refer to it. Delete or change those rows first.")
            .arg(table);
    }
    return QStringLiteral("Error while deleting. Please check your permissions.");
}

} // namespace vantrel
