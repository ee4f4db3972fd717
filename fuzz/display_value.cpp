// One typed Firestore value as the browser shows and edits it: the input is
// a value object in JSON, then after the first newline the text the user
// types into the value's cell.
#include "firestore_model/display_text.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/my_map_value.h"
#include "firestore_model/my_value.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const std::string input = fuzz::text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string valueText = input.substr(0, newline);
    const QString typed = newline == std::string::npos ? QString() : QString::fromUtf8(input.substr(newline + 1));
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(valueText, nullptr, false);
    if (json.is_discarded()) return 0;

    MyValue value(json);
    fuzz::use(value.text());
    fuzz::use(detailText(json));
    if (const auto field = csvField(json)) fuzz::use(*field);
    fuzz::use(displayText(plainJson(json)));
    (void)viewJson(json);
    if (const auto type = value.type()) fuzz::use(*type);
    (void)value.filterNotAllowed();
    const auto before = value.type();
    if (value.update(typed)) {
        // An edit keeps the value's type.
        if (value.type() != before) __builtin_trap();
        fuzz::use(value.text());
    }
    if (json.is_object()) fuzz::use(displayText(MyMapValue::toDartMap(json)));
    return 0;
}
