// An Identity Toolkit accounts reply as the users view reads it: the page of
// user records, then each record's JSON form as the view shows it.
#include "admin/auth/user_record.h"
#include "admin/auth/auth.h"
#include "admin/client/admin_error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const nlohmann::ordered_json reply = fuzz::json(data, size);
    if (reply.is_discarded()) return 0;
    try {
        const ListUsersResult page = decodeListUsersReply(reply);
        for (const UserRecord& user : page.users) {
            const std::string shown = user.toJson().dump();
            (void)shown;
        }
        if (page.pageToken) fuzz::use(*page.pageToken);
    } catch (const ResponseFormatError& e) {
        fuzz::use(e.toString());
    } catch (const FirebaseAuthAdminException& e) {
        fuzz::use(e.toString());
    }
    return 0;
}
