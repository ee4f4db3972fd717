/*
 * Draws document ids from a shared Mersenne Twister; the mutex keeps concurrent callers from
 * updating its state at once.
 */
#include "core/unique_id.h"

#include <mutex>
#include <random>

namespace vantrel {

QString uniqueFirestoreId()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    QString id;
    id.reserve(20);
    std::lock_guard lock(mutex);
    for (int i = 0; i < 20; ++i) id.append(QLatin1Char(kFirestoreIdAlphabet[uniformIndex62(generator)]));
    return id;
}

} // namespace vantrel
