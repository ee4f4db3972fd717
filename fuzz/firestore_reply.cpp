// A Firestore REST reply as the browser receives it: the runQuery stream
// decoded into elements, then the grid rows, the JSON view and the filter
// samples built from it; or an error reply read into the server's message.
#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "firestore_model/collection_grid_data.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const fuzz::Selector in = fuzz::select(data, size);
    const QByteArray body = fuzz::bytes(in.data, in.size);
    if (in.choice % 4 == 3) {
        // An error reply with a status chosen by the input.
        const ServerError error = ServerError::fromReply(400 + in.choice, body);
        fuzz::use(error.toString());
        if (error.message) fuzz::use(*error.message);
        fuzz::use(FirebaseAuthAdminException::fromServerError(error).toString());
        return 0;
    }
    std::vector<RunQueryResponseElement> elements;
    try {
        elements = decodeRunQueryReply(body);
    } catch (const ResponseFormatError& e) {
        fuzz::use(e.toString());
        return 0;
    } catch (const ServerError& e) {
        fuzz::use(e.toString());
        return 0;
    }
    std::optional<CollectionSort> sort;
    if (in.choice % 4 == 1) sort = CollectionSort{QStringLiteral("a"), CollectionSortDirection::ascending};
    const CollectionGridData grid = formattedData(elements, sort);
    for (const auto& row : grid.rows) {
        if (row.cells.size() != qsizetype(grid.columns.size())) __builtin_trap();
    }
    const std::string shown = jsonMap(elements).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)shown;
    for (const auto& element : elements) fuzz::use(element.toJson().dump().empty() ? QString() : QStringLiteral("x"));
    return 0;
}
