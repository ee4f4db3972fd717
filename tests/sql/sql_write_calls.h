#pragma once
// The helper's writes as the tests compare them: the error of an insert or
// update (nothing on success), and whether a delete removed its row.
#include <QString>
#include <optional>

#include <QCoro/QCoroTask>

#include "sql/sql_records.h"

namespace vantrel::test {

inline QCoro::Task<std::optional<QString>> writeError(QCoro::Task<SQLWriteResult> write)
{
    const SQLWriteResult result = co_await write;
    co_return result.error;
}

inline QCoro::Task<bool> deleted(QCoro::Task<SQLDeleteResult> remove)
{
    const SQLDeleteResult result = co_await remove;
    co_return result.deleted;
}

} // namespace vantrel::test
