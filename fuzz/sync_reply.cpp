// A runQuery reply of the Firebase backend's saved projects, read into plain
// records: any reply is read without a throw, and a record read back from
// what the backend would write for it is the same record.
#include "rest/rest_values.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const nlohmann::ordered_json reply = fuzz::json(data, size);
    if (reply.is_discarded()) return 0;
    const nlohmann::ordered_json elements = reply.is_array() ? reply : nlohmann::ordered_json::array({reply});
    for (const auto& element : elements) {
        if (!element.is_object() || !element.contains("document") || !element["document"].is_object()) continue;
        const auto& document = element["document"];
        const auto record = rest::objectOf(document.value("fields", nlohmann::ordered_json::object()));
        const auto written = rest::fieldsOf(record);
        const auto again = rest::objectOf(written.value("fields", nlohmann::ordered_json::object()));
        if (again.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            != record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            __builtin_trap();
    }
    return 0;
}
