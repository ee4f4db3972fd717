// The emulator's runQuery request body: a structured query parsed, checked
// and run over a small database.
#include "emulator_support.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    emulator::Firestore store;
    fuzz::seed(store);
    fuzz::call(store, "runQuery", fuzz::text(data, size));
    return 0;
}
