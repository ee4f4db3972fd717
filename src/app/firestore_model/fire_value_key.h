#pragma once
// The key of a collection grid row: the document's full resource name.
#include <QString>

namespace vantrel {

struct FireValueKey {
    QString value;
    QString toString() const { return value; }
    bool operator==(const FireValueKey&) const = default;
};

} // namespace vantrel
