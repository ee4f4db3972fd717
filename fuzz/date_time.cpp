// RFC 3339 date-times from server replies: the admin client's Timestamp
// reading, the browser's reading for display, and the texts made from them.
#include "admin/auth/user_record.h"
#include "admin/client/admin_error.h"
#include "admin/firestore/timestamp.h"
#include "core/date_format.h"
#include "firestore_model/my_string.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    try {
        const Timestamp t = Timestamp::fromString(text);
        // What the client writes back reads as the same instant.
        if (Timestamp::fromString(toGoogleDateTime(t.seconds(), t.nanoseconds())) != t) __builtin_trap();
        fuzz::use(t.toString());
        fuzz::use(userDateTimeText(t.toDateTime()));
    } catch (const ArgumentError& e) {
        fuzz::use(e.toString());
    }
    const QDateTime shown = MyString::toDateTime(text);
    if (shown.isValid()) {
        fuzz::use(VantrelDateFormat::toCurrentFormat(shown));
        fuzz::use(VantrelDateFormat::toDateFormat(shown));
        fuzz::use(VantrelDateFormat::toTimeFormat(shown));
        fuzz::use(VantrelDateFormat::toSQLFormat(shown));
        fuzz::use(VantrelDateFormat::beginningOfDay(shown).toString());
    }
    return 0;
}
