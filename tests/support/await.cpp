#include "support/await.h"

#include <QTest>

namespace vantrel::test {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace vantrel::test
