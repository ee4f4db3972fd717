#pragma once
#include "admin/firestore/timestamp.h"

namespace vantrel {

// When the server applied one write.
struct WriteResult {
    Timestamp writeTime;
    bool operator==(const WriteResult& o) const { return writeTime == o.writeTime; }
    bool operator!=(const WriteResult& o) const { return !(*this == o); }
};

} // namespace vantrel
