// A saved-project record as the backend stores it, decoded for the project
// list: a record that cannot be read gives an error text, never a throw.
#include "core/creds.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const nlohmann::ordered_json record = fuzz::json(data, size);
    if (record.is_discarded()) return 0;
    const DecodedProject decoded = decodeProjectRecord(QStringLiteral("doc"), record);
    if (decoded.ok() == std::holds_alternative<std::monostate>(decoded.project)) __builtin_trap();
    if (const auto* sql = std::get_if<SQLCreds>(&decoded.project)) {
        // What is written back reads the same.
        const SQLCreds again = SQLCreds::fromJSON(sql->toJSON());
        if (again.host != sql->host || again.port != sql->port || again.password != sql->password) __builtin_trap();
    }
    fuzz::use(decoded.error);
    return 0;
}
