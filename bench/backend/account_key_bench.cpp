// The account's data key at sign-in: unwrapping it from its record with the
// password is one key derivation (scrypt with the parameters new wraps get),
// paid once per sign-in; the goal is at most 300 ms. Listing and opening a
// saved project afterwards is one AES-256-GCM opening of its secret with the
// key already at hand (the floor), no derivation.
//   BM_UnwrapAtSignIn   account_key::unwrap of a one-wrap record
//   BM_OpenOneProject   local_secrets::open of a sealed MySQL record (floor)
#include <benchmark/benchmark.h>

#include "backend/account_key.h"
#include "backend/local_secrets.h"

using namespace vantrel;
using json = nlohmann::ordered_json;

namespace {

void BM_UnwrapAtSignIn(benchmark::State& state)
{
    const QByteArray key = local_secrets::newDataKey();
    const json record = account_key::record("uid", json::array({account_key::wrap(key, "a password", "uid")}));
    for (auto _ : state) {
        auto opened = account_key::unwrap(record, "a password", "uid");
        if (opened != key) state.SkipWithError("the key did not unwrap");
        benchmark::DoNotOptimize(opened);
    }
    state.counters["scrypt_n"] = double(account_key::defaultParams().n);
}
BENCHMARK(BM_UnwrapAtSignIn)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenOneProject(benchmark::State& state)
{
    const QByteArray key = local_secrets::newDataKey();
    json sealed = json::object();
    sealed["name"] = "Shop";
    sealed["bytes"] = json{{"host", "db.example.com"}, {"name", "Shop"}, {"port", 3306}, {"userName", "app"},
        {"password", "secret"}, {"databaseName", "shop"}};
    local_secrets::seal(sealed, key, "firebase_creds", "id1");
    for (auto _ : state) {
        json copy = sealed;
        local_secrets::open(copy, key, "firebase_creds", "id1");
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_OpenOneProject)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
