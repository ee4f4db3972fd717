// runQuery of the emulator over 10,000 documents, through real HTTP on
// loopback (and the same query without the HTTP layer).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "server.h"

namespace {

// Times two structured queries on an emulator filled with generated users. The fixture writes the
// documents straight into the store, then serves them from its own thread; the first benchmark to
// ask for it pays for this before its loop begins. Both queries go through runOverHttp, and the
// first is also handed directly to the request handler, so the gap between its two figures is the
// cost of HTTP.
constexpr int kDocuments = 10000;
// Must name the same database as the URL in runOverHttp, or the HTTP queries would not find the
// seeded documents.
const std::string kDatabase = "projects/bench/databases/(default)";

// All documents are stored before the thread starts, so seeding and serving never overlap.
struct Fixture {
    std::unique_ptr<emulator::EmulatorServer> server;
    std::thread thread;
    int port = 0;

    Fixture()
    {
        emulator::Options options;
        server = std::make_unique<emulator::EmulatorServer>(options);
        for (int i = 0; i < kDocuments; ++i) {
            // Eight characters and the terminator fit. Zero padding makes text order equal numeric
            // order: doc00002 sorts before doc00010.
            char id[16];
            std::snprintf(id, sizeof id, "doc%05d", i);
            // 7919 shares no factor with 1000, so n is scattered yet even: i = 1 gives 919, i = 2
            // gives 838, and each value from 0 to 999 occurs ten times.
            emulator::json fields = {{"n", {{"integerValue", std::to_string((i * 7919) % 1000)}}},
                {"group", {{"integerValue", std::to_string(i % 10)}}},
                {"name", {{"stringValue", "user " + std::to_string(i)}}}, {"score", {{"doubleValue", (i % 97) / 3.0}}},
                {"tags", {{"arrayValue", {{"values", {{{"stringValue", "t" + std::to_string(i % 5)}}}}}}}}};
            server->firestore().putDocument(kDatabase, {"users", id}, fields);
        }
        port = server->bind();
        thread = std::thread([this] { server->run(); });
    }
    ~Fixture()
    {
        server->stop();
        thread.join();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Group 3 holds 1,000 documents, whose n ends in 7, with ten documents for each value. The 200
// returned therefore cover n from 997 down to 807.
const char* kFilterAndOrder = R"({"structuredQuery": {"from": [{"collectionId": "users"}],
  "where": {"fieldFilter": {"field": {"fieldPath": "group"}, "op": "EQUAL", "value": {"integerValue": "3"}}},
  "orderBy": [{"field": {"fieldPath": "n"}, "direction": "DESCENDING"}], "limit": 200, "offset": 0}})";

// Tag t1 is on 2,000 documents and half of them have n of at least 500, so 1,000 come back, with
// no limit to cut the sort short.
const char* kRangeAllResults = R"({"structuredQuery": {"from": [{"collectionId": "users"}],
  "where": {"compositeFilter": {"op": "AND", "filters": [
    {"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN_OR_EQUAL", "value": {"integerValue": "500"}}},
    {"fieldFilter": {"field": {"fieldPath": "tags"}, "op": "ARRAY_CONTAINS", "value": {"stringValue": "t1"}}}]}},
  "orderBy": [{"field": {"fieldPath": "score"}}]}})";

void runOverHttp(benchmark::State& state, const char* body)
{
    httplib::Client client("127.0.0.1", fixture().port);
    // One connection serves all passes, so connecting is not paid for each time; the next setting
    // stops small writes from being held back.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers owner{{"Authorization", "Bearer owner"}};
    size_t bytes = 0;
    for (auto _ : state) {
        auto res
            = client.Post("/v1/projects/bench/databases/(default)/documents:runQuery", owner, body, "application/json");
        if (!res || res->status != 200) {
            state.SkipWithError("runQuery failed");
            // After an error is reported the loop must be left by hand. The counter then shows the
            // last good reply's size, or 0 if there was none.
            break;
        }
        bytes = res->body.size();
    }
    state.counters["replyBytes"] = static_cast<double>(bytes);
}

void BM_RunQueryFilterOrderLimit200_Http(benchmark::State& state)
{
    runOverHttp(state, kFilterAndOrder);
}
void BM_RunQueryRangeArrayOrderAll_Http(benchmark::State& state)
{
    runOverHttp(state, kRangeAllResults);
}

void BM_RunQueryFilterOrderLimit200_InProcess(benchmark::State& state)
{
    // Fetching the store here seeds it, if need be, before timing starts.
    auto& firestore = fixture().server->firestore();
    for (auto _ : state) {
        int status = 0;
        auto reply = firestore.handle("POST", kDatabase, {}, "runQuery", {}, kFilterAndOrder, status);
        benchmark::DoNotOptimize(reply);
    }
}

} // namespace

BENCHMARK(BM_RunQueryFilterOrderLimit200_Http)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunQueryRangeArrayOrderAll_Http)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunQueryFilterOrderLimit200_InProcess)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
