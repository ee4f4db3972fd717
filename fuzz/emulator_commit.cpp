// The emulator's commit request body: writes parsed, checked and applied all
// or none; the database is then read back in full through a query.
#include "emulator_support.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    emulator::Firestore store;
    fuzz::seed(store);
    fuzz::call(store, "commit", fuzz::text(data, size));
    fuzz::call(store, "runQuery",
        R"({"structuredQuery":{"from":[{"collectionId":"c","allDescendants":true}],"orderBy":[{"field":{"fieldPath":"n"}}]}})");
    return 0;
}
