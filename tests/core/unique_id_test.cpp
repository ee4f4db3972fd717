#include <gtest/gtest.h>

#include <QSet>
#include <vector>

#include "core/unique_id.h"
#include "core/vantrel_map.h"

namespace {

TEST(UniqueFirestoreId, TwentyCharactersFromTheAlphabet)
{
    const QString alphabet = QString::fromLatin1(vantrel::kFirestoreIdAlphabet);
    ASSERT_EQ(alphabet.size(), 62);
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = vantrel::uniqueFirestoreId();
        ASSERT_EQ(id.size(), 20) << id.toStdString();
        for (const QChar c : id) ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(UniqueFirestoreId, RejectsDrawsAboveTheLargestMultipleOf62)
{
    constexpr unsigned long long range = 1ULL << 32;
    constexpr auto limit = static_cast<unsigned int>(range - range % 62);
    static_assert(limit % 62 == 0);
    struct Case {
        std::vector<unsigned int> draws;
        int index;
        size_t used;
    };
    const Case cases[] = {
        {{0}, 0, 1}, {{61}, 61, 1}, {{62}, 0, 1}, {{limit - 1}, 61, 1}, // the last accepted value
        {{limit, 5}, 5, 2}, // the first rejected value
        {{0xFFFFFFFFu, limit, 7}, 7, 3}, // rejected until a value below the limit comes
    };
    for (const auto& c : cases) {
        size_t next = 0;
        const int index = vantrel::uniformIndex62([&] { return c.draws.at(next++); });
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(next, c.used);
    }
}

// A map that records which keys were asked for.
struct RecordingMap {
    QStringList keys;
    mutable QStringList asked;
    bool contains(const QString& key) const
    {
        asked.append(key);
        return keys.contains(key);
    }
};

TEST(VantrelMap, ContainsAllKeysStopsAtTheFirstMissingKey)
{
    struct Case {
        QStringList mapKeys;
        QStringList wanted;
        bool expected;
        QStringList asked;
    };
    const Case cases[] = {
        {{}, {}, true, {}},
        {{"a"}, {}, true, {}},
        {{"a", "b"}, {"a", "b"}, true, {"a", "b"}},
        {{"a", "c"}, {"a", "b", "c"}, false, {"a", "b"}},
        {{}, {"a"}, false, {"a"}},
    };
    for (const auto& c : cases) {
        RecordingMap map{c.mapKeys, {}};
        EXPECT_EQ(vantrel::VantrelMap::containsAllKeys(map, c.wanted), c.expected) << c.wanted.join(',').toStdString();
        EXPECT_EQ(map.asked, c.asked);

        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& k : c.mapKeys) object[k.toStdString()] = nullptr; // a null value still counts as present
        EXPECT_EQ(vantrel::VantrelMap::containsAllKeys(object, c.wanted), c.expected);
    }
}

} // namespace
