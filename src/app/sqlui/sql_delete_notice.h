#pragma once
// The error notice of a delete that did not remove the row.
#include <QString>

#include "sql/sql_records.h"

namespace vantrel {

// The server matched no row for the key and reported no error: someone else
// removed the row meanwhile.
inline bool rowWasAlreadyGone(const SQLDeleteResult& result)
{
    return !result.deleted && !result.error && !result.referencedBy && result.answerLost == SQLAnswerCheck::answered;
}

inline QString deleteFailedNotice(const SQLDeleteResult& result)
{
    // What reading the table again after a lost answer found says it all.
    if (result.answerLost != SQLAnswerCheck::answered && result.error) return *result.error;
    if (rowWasAlreadyGone(result)) return QStringLiteral("This row no longer exists. The table was refreshed.");
    if (result.referencedBy) {
        const QString table = result.referencedBy->isEmpty()
            ? QStringLiteral("another table")
            : QStringLiteral("the table \"%1\"").arg(*result.referencedBy);
        return QStringLiteral("This row cannot be deleted: rows of %1 refer to it. Delete or change those rows first.")
            .arg(table);
    }
    // Another transaction holds the row: that, not the permissions, is why.
    if (result.error && result.error->startsWith(QLatin1String("The row is locked"))) return *result.error;
    return QStringLiteral("Error while deleting. Please check your permissions.");
}

} // namespace vantrel
