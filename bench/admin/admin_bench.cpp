// Decoding a runQuery reply of 1,000 documents x 20 fields into result
// elements, next to parsing the same bytes with nlohmann alone (the floor);
// and the speed of Serializer.encodeFields.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/value.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

// Times three things over generated data: parsing a reply, decoding it, and encoding native
// fields. replyBytes assembles the reply once from valueFor and lends the same buffer to both
// reading benchmarks, so their figures compare directly. The encoding benchmark takes its input
// from documentData instead, which cycles through five kinds of value in the same way. Inputs are
// built before each timed loop starts.
Json valueFor(int doc, int field)
{
    switch (field % 5) {
    case 0:
        return {{"stringValue", "text value " + std::to_string(doc * 31 + field)}};
    case 1:
        // Integers travel as decimal strings. 9007199254740993 is 2^53 + 1, which a double cannot
        // hold exactly, so a detour through double would change the value.
        return {{"integerValue", std::to_string(9007199254740993LL + doc)}};
    case 2:
        return {{"doubleValue", doc * 0.5 + field}};
    case 3:
        return {{"timestampValue", "2024-01-02T03:04:05.123456Z"}};
    default:
        return {{"mapValue", {{"fields", {{"a", {{"booleanValue", true}}}, {"b", {{"nullValue", nullptr}}}}}}}};
    }
}

const QByteArray& replyBytes()
{
    // The first call builds the buffer and later calls return the same one, so the reference stays
    // valid until the program exits.
    static const QByteArray bytes = [] {
        Json reply = Json::array();
        for (int d = 0; d < 1000; ++d) {
            Json fields = Json::object();
            for (int f = 0; f < 20; ++f) fields["field" + std::to_string(f)] = valueFor(d, f);
            Json doc = {{"name", "projects/demo/databases/(default)/documents/users/u" + std::to_string(d)},
                {"fields", std::move(fields)}, {"createTime", "2024-01-01T00:00:00.000001Z"},
                {"updateTime", "2024-01-01T00:00:00.000002Z"}};
            reply.push_back({{"document", std::move(doc)}, {"readTime", "2024-01-03T00:00:00Z"}});
        }
        return QByteArray::fromStdString(reply.dump());
    }();
    return bytes;
}

void BM_ParseOnly(benchmark::State& state)
{
    const QByteArray& bytes = replyBytes();
    for (auto _ : state) {
        Json json = Json::parse(bytes.constBegin(), bytes.constEnd());
        // Keeps the compiler from dropping the otherwise unused result. The tree is destroyed at
        // the end of each pass, so freeing it is part of the time.
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeRunQueryReply(benchmark::State& state)
{
    const QByteArray& bytes = replyBytes();
    for (auto _ : state) {
        auto elements = decodeRunQueryReply(bytes);
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeRunQueryReply)->Unit(benchmark::kMillisecond);

DocumentData documentData()
{
    DocumentData data;
    for (int f = 0; f < 20; ++f) {
        const QString key = QStringLiteral("field%1").arg(f);
        switch (f % 5) {
        case 0:
            data.emplace_back(key, QStringLiteral("text value %1").arg(f));
            break;
        case 1:
            data.emplace_back(key, qint64(9007199254740993LL + f));
            break;
        case 2:
            data.emplace_back(key, f * 0.5);
            break;
        case 3:
            // The same instant as the text in valueFor, with its .123456 s given as 123456000 ns.
            data.emplace_back(key, Timestamp(1704164645, 123456000));
            break;
        default:
            data.emplace_back(
                key, DocumentValue::map({{"a", true}, {"b", nullptr}, {"c", DocumentValue::list({1, 2, 3})}}));
        }
    }
    return data;
}

void BM_EncodeFields20(benchmark::State& state)
{
    const DocumentData data = documentData();
    // One serializer and one input serve every pass, so the loop holds only the encoding and the
    // release of its result.
    Serializer serializer;
    for (auto _ : state) {
        Json fields = serializer.encodeFields(data);
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(int64_t(state.iterations())); // documents
}
BENCHMARK(BM_EncodeFields20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
