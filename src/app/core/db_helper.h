#pragma once
// Types shared by the workspace and the database clients.

namespace vantrel {

// The workspace a connection belongs to. Never stored; every client carries PERSONAL.
enum class VantrelWorkspace { PERSONAL };

// Common base of the two database clients (Firestore and SQLHelper).
class DBHelper {
public:
    explicit DBHelper(VantrelWorkspace ws = VantrelWorkspace::PERSONAL) : workspace(ws) { }
    virtual ~DBHelper() = default;
    VantrelWorkspace workspace;
};

} // namespace vantrel
