// The document form's model without a window: values built from the typed
// inputs, the checks and their messages, edit mode keeping what the user did
// not touch, and the bookkeeping of "Save".
#include <gtest/gtest.h>

#include "admin/firestore/serializer.h"
#include "firestore_model/create_collection.h"
#include "firestore_model/edit_document.h"
#include "support/qstring_printer.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;
using Type = CreateDocumentFieldType;

// The JSON texts below spell this name out again, so changing it means changing them too. Short
// paths are completed from it: "people/p1" becomes this name plus "/documents/people/p1".
const QString kDatabase = QStringLiteral("projects/demo/databases/(default)");

// A field that gives no value comes back as a default Json, which is JSON null. That cannot be
// mistaken for a null field, which encodes to an object with a "nullValue" entry.
Json encoded(const CreateDocumentField& field)
{
    const std::optional<DocumentValue> value = field.parsedValue();
    if (!value) return Json();
    return Serializer().encodeValue(*value);
}

// Builds a field the way edit mode does, from the JSON of a stored value. Json::parse throws on
// malformed text, so a typo in a test literal fails that test instead of giving an empty field.
std::shared_ptr<CreateDocumentField> received(const char* json)
{
    // Static because only a raw pointer to the holder is passed on while the field outlives this
    // call. With a local holder, a pointer kept to it would dangle as soon as the caller used the
    // field.
    static auto holder = CreateDocument::make(QStringLiteral("d"));
    return getEditDocument(QStringLiteral("f"), holder.get(), Json::parse(json), kDatabase);
}

// Each row builds one field the way a user would fill it in. The loop at the end then asks for the
// same outcome three ways: the encoded value, the result of the check and the message.
TEST(FormModel, ValuesFromTypedInputs)
{
    const struct {
        const char* what;
        // A function rather than a ready field, so that the field is built inside the loop, under
        // the trace that names its row.
        std::function<std::shared_ptr<CreateDocumentField>()> make;
        const char* written; // "" when the field cannot give a value
        // In each row exactly one of written and error is non-empty: a field that gives a value
        // must show no message, and a refused one must say why.
        const char* error;
    } cases[] = {
        {"number left at its start", [] { return CreateDocumentField::make("n", Type::NUMBER); },
            R"({"integerValue":"0"})", ""},
        {"number typed 5",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                // Without a chosen kind the text decides: digits alone make an integer, which the
                // JSON carries as a string so that all 64 bits survive.
                f->setNumberText("5");
                return f;
            },
            R"({"integerValue":"5"})", ""},
        {"number typed int64 max",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                // This is 2^63 - 1, the largest value that fits. The next row types one more and
                // must be refused, not quietly turned into a double that would round it.
                f->setNumberText("9223372036854775807");
                return f;
            },
            R"({"integerValue":"9223372036854775807"})", ""},
        {"number typed beyond int64",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                f->setNumberText("9223372036854775808");
                return f;
            },
            "", "Integer out of range: it must be between -9223372036854775808 and 9223372036854775807"},
        {"number typed 5.0",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                // Equal in value to 5, yet the decimal point alone makes it a double.
                f->setNumberText("5.0");
                return f;
            },
            R"({"doubleValue":5.0})", ""},
        {"number typed 1e2",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                // An exponent has the same effect as a point: 1e2 is a whole number but is written
                // as the double 100.0.
                f->setNumberText("1e2");
                return f;
            },
            R"({"doubleValue":100.0})", ""},
        {"number typed 5, switched to double",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                f->setNumberText("5");
                // The kind picked after typing overrules the one read from the text, so "5" is
                // written as 5.0.
                f->setNumberKind(ValueInputKind::DOUBLE);
                return f;
            },
            R"({"doubleValue":5.0})", ""},
        {"number typed 2.5, switched to integer",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                f->setNumberText("2.5");
                // The switch neither rounds nor cuts: 2.5 is refused rather than becoming 2 or 3.
                f->setNumberKind(ValueInputKind::INTEGER);
                return f;
            },
            "", "Not an integer: type digits with an optional sign"},
        {"not a number",
            [] {
                auto f = CreateDocumentField::make("n", Type::NUMBER);
                // The whole text has to be a number; reading just the leading 5 would store
                // something the user did not type.
                f->setNumberText("5x");
                return f;
            },
            "", "Invalid Number"},
        {"integer edited to an integer",
            [] {
                auto f = received(R"({"integerValue":"42"})");
                // This is 2^53 + 1, the first whole number a double cannot hold. If the edit went
                // through a double, 9007199254740992 would be written.
                f->setNumberText("9007199254740993");
                return f;
            },
            R"({"integerValue":"9007199254740993"})", ""},
        {"integer edited beyond 64 bits",
            [] {
                auto f = received(R"({"integerValue":"42"})");
                // This is -2^64, which would wrap to 0 if the digits were cut to 64 bits.
                f->setNumberText("-18446744073709551616");
                return f;
            },
            "", "Integer out of range: it must be between -9223372036854775808 and 9223372036854775807"},
        {"integer edited to a real",
            [] {
                auto f = received(R"({"integerValue":"42"})");
                // The kind received does not bind the edit: an integer field becomes a double once
                // the text calls for one.
                f->setNumberText("4.5");
                return f;
            },
            R"({"doubleValue":4.5})", ""},
        {"boolean",
            [] {
                auto f = CreateDocumentField::make("b", Type::BOOLEAN);
                // False has to count as a value, not as an input left empty.
                f->setBoolean(false);
                return f;
            },
            R"({"booleanValue":false})", ""},
        {"null", [] { return CreateDocumentField::make("z", Type::NULL_VALUE); }, R"({"nullValue":"NULL_VALUE"})", ""},
        {"timestamp from microseconds",
            [] {
                auto f = CreateDocumentField::make("t", Type::TIMESTAMP);
                // A timestamp's value is text holding microseconds since 1970. Here 1709571967
                // whole seconds give 17:06:07 on the 4th of March 2024, and the remaining 123456
                // microseconds are written as nine digits, .123456000.
                f->value = QStringLiteral("1709571967123456");
                return f;
            },
            R"({"timestampValue":"2024-03-04T17:06:07.123456000Z"})", ""},
        {"geo point at its limits",
            [] {
                auto f = CreateDocumentField::make("g", Type::GEOPOINT);
                // Both limits are inclusive, and -180 is written as typed, not turned into 180.
                f->setLatitude("90");
                f->setLongitude("-180");
                return f;
            },
            R"({"geoPointValue":{"latitude":90.0,"longitude":-180.0}})", ""},
        {"latitude beyond 90",
            [] {
                auto f = CreateDocumentField::make("g", Type::GEOPOINT);
                // A valid longitude goes in first, so the message can come only from the latitude.
                f->setLongitude("10");
                f->setLatitude("90.5");
                return f;
            },
            "", "Latitude must be between -90 and 90"},
        {"longitude beyond 180",
            [] {
                auto f = CreateDocumentField::make("g", Type::GEOPOINT);
                f->setLatitude("1");
                f->setLongitude("-180.01");
                return f;
            },
            "", "Longitude must be between -180 and 180"},
        {"geo text not a number",
            [] {
                auto f = CreateDocumentField::make("g", Type::GEOPOINT);
                // Text that is no number gets the format message; the range message is for numbers
                // outside the limits.
                f->setLatitude("north");
                return f;
            },
            "", "Invalid GeoPoint format"},
        {"reference left alone",
            [] { return received(R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})"); },
            R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})", ""},
        {"reference edited to another document",
            [] {
                auto f = received(R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})");
                // Four segments make two collection/document pairs, so the path is valid and the
                // database prefix is put in front of it.
                f->setReference("a/b/c/d");
                return f;
            },
            R"({"referenceValue":"projects/demo/databases/(default)/documents/a/b/c/d"})", ""},
        {"reference edited to a collection name",
            [] {
                auto f = received(R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})");
                // One segment names a collection, and a reference must point at a document.
                f->setReference("people");
                return f;
            },
            "", "Invalid reference: a document path has an even number of segments (collection/document), this one has 1"},
        {"reference edited to another project",
            [] {
                auto f = received(R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})");
                // A full path is accepted as input, but its database part is compared with the
                // field's own. The path itself is well formed, so the database is the only reason
                // to refuse it.
                f->setReference("projects/other/databases/(default)/documents/people/p1");
                return f;
            },
            "", "Invalid reference: it points into another database (projects/other/databases/(default)); this one is "
                "projects/demo/databases/(default)"},
        {"new reference",
            [] {
                // The field must come from a document that knows its database, or there would be
                // nothing to complete "people/p1" with. The holder is static because the row
                // returns just the field.
                static auto holder = CreateDocument::make(QStringLiteral("d"));
                holder->database = kDatabase;
                auto f = holder->addField();
                f->key = QStringLiteral("r");
                f->setType(Type::REFERENCE);
                f->setReference("people/p1");
                return f;
            },
            R"({"referenceValue":"projects/demo/databases/(default)/documents/people/p1"})", ""},
        {"new bytes as base64",
            [] {
                auto f = CreateDocumentField::make("b", Type::BYTES);
                // These four characters stand for the two bytes 00 FF; the "=" pads the last
                // group.
                f->setBytesBase64("AP8=");
                return f;
            },
            R"({"bytesValue":"AP8="})", ""},
        {"new bytes from a file",
            [] {
                auto f = CreateDocumentField::make("b", Type::BYTES);
                // The length 3 is needed: without it QByteArray would stop at the leading zero
                // byte and hold nothing. The bytes 00 FF 00 fill one group of base64 exactly,
                // hence no "=" in "AP8A".
                f->setBytes(QByteArray("\x00\xff\x00", 3));
                return f;
            },
            R"({"bytesValue":"AP8A"})", ""},
        {"bytes that are not base64",
            [] {
                auto f = CreateDocumentField::make("b", Type::BYTES);
                // Four characters is a valid length, which leaves the "*" as the only fault.
                f->setBytesBase64("AP8*");
                return f;
            },
            "", "Invalid base64: only A-Z, a-z, 0-9, + and / (and = at the end)"},
        {"a text that looks like a reference stays a text",
            [] {
                auto f = received(R"({"stringValue":"x"})");
                // The field's type decides how text is written, never what the text looks like.
                f->setText("projects/demo/databases/(default)/documents/people/p1");
                return f;
            },
            R"({"stringValue":"projects/demo/databases/(default)/documents/people/p1"})", ""},
        {"bytes left alone", [] { return received(R"({"bytesValue":"AAEC"})"); }, R"({"bytesValue":"AAEC"})", ""},
        {"bytes turned into a text",
            [] {
                auto f = received(R"({"bytesValue":"AAEC"})");
                // The type changes before the text is set, so the text goes to a string field.
                // Nothing of the old bytes may show up in the result.
                f->setType(Type::STRING);
                f->setText("abc");
                return f;
            },
            R"({"stringValue":"abc"})", ""},
        {"NaN left alone", [] { return received(R"({"doubleValue":"NaN"})"); }, R"({"doubleValue":"NaN"})", ""},
        {"empty list", [] { return CreateDocumentField::make("l", Type::ARRAY); }, "", "Value is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto field = c.make();
        // An empty string must not reach Json::parse, which would throw on it. The default Json
        // matches what encoded() returns for a refused field.
        const Json expected = *c.written ? Json::parse(c.written) : Json();
        // Encoding comes before the check on purpose of order: the value must be available without
        // validateValues() having run.
        EXPECT_EQ(encoded(*field), expected) << c.what;
        // The check must agree with parsedValue(): it passes exactly when there is a value to
        // write.
        EXPECT_EQ(field->validateValues(), *c.written != 0) << c.what;
        // A missing error turns into an empty QString here, which compares equal to the "" of the
        // rows that expect none.
        EXPECT_EQ(field->error.value_or(QString()), QString::fromUtf8(c.error)) << c.what;
    }
}

// Sends stored fields through the edit form and back without touching them. Whatever the form
// cannot represent exactly would show up as a difference in the JSON.
TEST(FormModel, EveryKindReadAndLeftAloneIsWrittenAsRead)
{
    // The order of the keys matters: ordered_json keeps it, and the checks further down pick
    // fields by position, such as 2 for "big", 9 for "raw" and 13 for "nested". Put a new key at
    // the end, or those indexes shift.
    const Json fields = Json::parse(R"({
        "text": {"stringValue": "hello"},
        "int": {"integerValue": "-7"},
        "big": {"integerValue": "9223372036854775807"},
        "ratio": {"doubleValue": 0.1},
        "third": {"doubleValue": 0.3333333333333333},
        "notANumber": {"doubleValue": "NaN"},
        "inf": {"doubleValue": "-Infinity"},
        "flag": {"booleanValue": false},
        "nothing": {"nullValue": null},
        "raw": {"bytesValue": "AAEC/w=="},
        "when": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
        "where": {"geoPointValue": {"latitude": 48.858370000000001, "longitude": -0.0}},
        "ref": {"referenceValue": "projects/demo/databases/(default)/documents/people/p1"},
        "nested": {"mapValue": {"fields": {"list": {"arrayValue": {"values": [{"integerValue": "1"},
            {"mapValue": {"fields": {"deep": {"bytesValue": "eA=="}}}}, {"arrayValue": {}}]}}}}},
        "emptyMap": {"mapValue": {}},
        "empty": {"arrayValue": {}}})");
    CreateCollection collection = makeEditCollection(QStringLiteral("k1"), fields, kDatabase);
    // An assertion, not an expectation, because the next line reads the first document.
    ASSERT_EQ(collection.documents.size(), 1u);
    auto data = collection.documents[0]->toJSON();
    ASSERT_TRUE(data.has_value());
    // Apart from the changes below, the output must equal the input, down to spelling: the
    // untouched timestamp keeps its six digits, while a new or edited one is written with nine.
    Json expected = fields;
    // A map read without "fields" is written with an empty one; a list
    // without "values" with an empty one.
    expected["emptyMap"] = Json::parse(R"({"mapValue": {"fields": {}}})");
    expected["empty"] = Json::parse(R"({"arrayValue": {"values": []}})");
    // The third element of the inner list is an empty list too, so the same filling in is expected
    // inside nested values.
    expected["nested"]["mapValue"]["fields"]["list"]["arrayValue"]["values"][2]
        = Json::parse(R"({"arrayValue": {"values": []}})");
    // ordered_json compares objects entry by entry in order, so this also fails if fields come out
    // rearranged. The assignments above replace existing keys and leave their places alone.
    EXPECT_EQ(Serializer().encodeFields(*data), expected);

    // What the form shows for them.
    const auto& f = collection.documents[0]->fields;
    // The length counts decoded bytes, not characters: "AAEC/w==" has eight characters but holds
    // four bytes.
    EXPECT_EQ(f[9]->displayValue(), QStringLiteral("Bytes (length 4)"));
    EXPECT_TRUE(f[9]->isBytes());
    // All 19 digits must be there, which a detour through a double would not give.
    EXPECT_EQ(f[2]->inputText(), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(f[3]->inputText(), QStringLiteral("0.1"));
    EXPECT_EQ(f[12]->type, Type::REFERENCE);
    // The input shows the path without the database prefix; setReference() accepts this short form
    // and puts the prefix back.
    EXPECT_EQ(f[12]->inputText(), QStringLiteral("people/p1"));
    // The content of a map or a list sits in a holder with its own id and fields, much like a
    // document; the id tells which of the two it is.
    EXPECT_EQ(f[13]->nested()->id, QStringLiteral("Map Fields"));
    EXPECT_EQ(f[13]->nested()->fields[0]->nested()->id, QStringLiteral("Array Fields"));
}

// Takes one document through a series of mistakes and repairs, so each step builds on the state
// left by the one before. toJSON() does two jobs here: it sets or clears the messages on the
// fields and returns data only if all of them pass.
TEST(FormModel, ChecksOfKeysListsAndDocuments)
{
    auto document = CreateDocument::make(QStringLiteral("d"));
    EXPECT_EQ(Serializer().encodeFields(*document->toJSON()), Json::object()) << "no fields: an empty document";

    auto list = document->addField();
    list->key = QStringLiteral("list");
    list->setType(Type::ARRAY);
    // Gets no key and keeps its starting type, a text, for which an empty input is a valid value.
    // The missing key is thus its only fault.
    auto nobody = document->addField();
    EXPECT_FALSE(document->toJSON());
    EXPECT_EQ(list->error, QStringLiteral("Value is required"));
    EXPECT_EQ(nobody->error, QStringLiteral("Key is required")) << "every field shows its own message";

    auto element = list->nested()->addField(); // list elements need no key
    element->setText(QStringLiteral("a"));
    EXPECT_FALSE(element->hasKey());
    // Still refused because of the field without a key, but the list now has an element and its
    // message must go.
    EXPECT_FALSE(document->toJSON());
    EXPECT_FALSE(list->error);
    EXPECT_EQ(nobody->error, QStringLiteral("Key is required"));

    // One key twice in a document, or in a map: both fields are refused.
    nobody->key = QStringLiteral("list");
    EXPECT_FALSE(document->toJSON());
    EXPECT_EQ(list->error, QStringLiteral("Duplicate key"));
    EXPECT_EQ(nobody->error, QStringLiteral("Duplicate key"));
    // Renaming one of the two fields is enough to end the clash.
    nobody->key = QStringLiteral("map");
    nobody->setType(Type::MAP);
    auto entry = nobody->nested()->addField(); // a map entry needs its key
    auto twin = nobody->nested()->addField();
    twin->key = QStringLiteral("k");
    // One bad entry makes the whole map unusable, so the message appears twice: the cause on the
    // entry, and "Value is required" on the map that cannot give a value.
    EXPECT_FALSE(document->toJSON());
    EXPECT_EQ(entry->error, QStringLiteral("Key is required"));
    EXPECT_EQ(nobody->error, QStringLiteral("Value is required"));
    EXPECT_FALSE(list->error);
    entry->key = QStringLiteral("k");
    EXPECT_FALSE(document->toJSON());
    EXPECT_EQ(entry->error, QStringLiteral("Duplicate key"));
    EXPECT_EQ(twin->error, QStringLiteral("Duplicate key"));
    EXPECT_EQ(nobody->message(), QStringLiteral("Value is required"));
    twin->key = QStringLiteral("k2");
    twin->setText(QStringLiteral("b"));
    // The messages shown go once fixed, the parent map's as well; a recheck
    // brings up no message that was not shown.
    auto fresh = document->addField();
    // Unlike toJSON(), this must not flag the field just added, even though it has no key yet.
    document->recheckShown();
    EXPECT_FALSE(entry->error);
    EXPECT_FALSE(twin->error);
    EXPECT_FALSE(nobody->error);
    EXPECT_FALSE(fresh->error);
    // It has to go before the next toJSON(), which would refuse the document for its missing key.
    document->removeField(fresh.get());
    auto data = document->toJSON();
    ASSERT_TRUE(data);
    // The entry "k" never got a text and is written as an empty string: an empty text is a value,
    // whereas an empty list was refused above.
    EXPECT_EQ(
        Serializer().encodeFields(*data), Json::parse(R"({"list": {"arrayValue": {"values": [{"stringValue": "a"}]}},
            "map": {"mapValue": {"fields": {"k": {"stringValue": ""}, "k2": {"stringValue": "b"}}}}})"));

    // Each coordinate has its own message, and the text stays as typed.
    auto geo = CreateDocumentField::make(QStringLiteral("g"), Type::GEOPOINT);
    geo->setLatitude(QStringLiteral("91"));
    geo->setLongitude(QStringLiteral("east"));
    EXPECT_FALSE(geo->validateValues());
    EXPECT_EQ(geo->latitudeError, QStringLiteral("Latitude must be between -90 and 90"));
    EXPECT_EQ(geo->longitudeError, QStringLiteral("Invalid GeoPoint format"));
    // Refused texts are kept, so the user can correct them instead of typing them again.
    EXPECT_EQ(geo->geoTexts(), (GeoTexts{QStringLiteral("91"), QStringLiteral("east")}));
    // Changing one coordinate clears its own message and leaves the other's standing.
    geo->setLongitude(QStringLiteral("2"));
    EXPECT_FALSE(geo->longitudeError);
    EXPECT_EQ(geo->latitudeError, QStringLiteral("Latitude must be between -90 and 90"));
    EXPECT_FALSE(geo->validateValues());
    EXPECT_EQ(geo->error, QStringLiteral("Latitude must be between -90 and 90"));

    // A message stays until the input changes.
    auto number = CreateDocumentField::make(QStringLiteral("n"), Type::NUMBER);
    number->setNumberText(QStringLiteral("x"));
    EXPECT_FALSE(number->validateValues());
    number->setNumberText(QStringLiteral("1e3"));
    EXPECT_TRUE(number->validateValues());
    EXPECT_EQ(encoded(*number), Json::parse(R"({"doubleValue": 1000.0})"));
}

// The pickers work in local time while the stored value is an instant in UTC. Expected values are
// therefore computed through QDateTime, which lets the test pass in any time zone.
TEST(FormModel, DatePickerKeepsTheTimeAndTimePickerKeepsTheDay)
{
    auto field = CreateDocumentField::make(QStringLiteral("t"), Type::TIMESTAMP);
    // Milliseconds times 1000 give the microseconds that a timestamp's value holds.
    field->value = QString::number(QDateTime(QDate(2024, 3, 4), QTime(17, 6, 7, 123)).toMSecsSinceEpoch() * 1000);
    field->setTimestampDate(QDate(2030, 12, 31));
    EXPECT_EQ(field->moment(), QDateTime(QDate(2030, 12, 31), QTime(17, 6, 7, 123)));
    // QTime(8, 45) has zero seconds, and these replace the old 7. The fraction is not part of the
    // pick, so the 123 ms stay.
    field->setTimestampTime(QTime(8, 45));
    EXPECT_EQ(field->moment(), QDateTime(QDate(2030, 12, 31), QTime(8, 45, 0, 123)));
    // The second argument sets the fraction in nanoseconds and replaces the 123 ms.
    field->setTimestampTime(QTime(8, 45, 1), 5);
    EXPECT_EQ(field->timestamp()->nanoseconds(), 5);

    // The fraction to the nanosecond and the extreme days are kept.
    const struct {
        const char* stored;
        // An invalid QDate or QTime means that this picker is not used in the row.
        QDate day; // picked
        QTime time; // picked
        const char* written;
    } cases[] = {
        {"2024-03-04T17:06:07.123456Z", QDate(2024, 3, 5), QTime(), "2024-03-05T17:06:07.123456000Z"},
        {"2024-03-04T17:06:07.123456789Z", QDate(), QTime(9, 6, 7), "2024-03-04T09:06:07.123456789Z"},
        {"0001-01-01T00:00:00Z", QDate(1, 1, 2), QTime(), "0001-01-02T00:00:00Z"},
        {"9999-12-31T23:59:59.999999Z", QDate(9999, 12, 30), QTime(), "9999-12-30T23:59:59.999999000Z"},
    };
    for (const auto& c : cases) {
        auto read = received((R"({"timestampValue":")" + std::string(c.stored) + R"("})").c_str());
        // Taken before the pickers run, as the fraction is later compared with this one.
        const Timestamp stored = *read->timestamp();
        // Picked in local time: the expected instant moves by the local offset the same way.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(stored.seconds());
        // The half that was not picked must come from the stored instant as seen in local time.
        const QDate day = c.day.isValid() ? c.day : local.date();
        const QTime time = c.time.isValid() ? c.time : local.time();
        if (c.day.isValid()) read->setTimestampDate(c.day);
        if (c.time.isValid()) read->setTimestampTime(c.time);
        ASSERT_TRUE(read->validateValues()) << c.stored << " " << read->error.value_or(QString()).toStdString();
        const Timestamp written = *read->timestamp();
        // Seconds and nanoseconds are compared apart because QDateTime goes no finer than
        // milliseconds and would lose the end of .123456789.
        EXPECT_EQ(written.seconds(), QDateTime(day, time).toSecsSinceEpoch()) << c.stored;
        EXPECT_EQ(written.nanoseconds(), stored.nanoseconds()) << c.stored;
        // The text in the table is UTC, so it matches the picked local time only where the offset
        // at that moment is zero. Elsewhere the two checks above have to do.
        if (QDateTime(day, time).offsetFromUtc() == 0)
            EXPECT_EQ(encoded(*read)["timestampValue"], c.written) << c.stored;
    }

    // A day that takes the instant past the last one the service holds is refused.
    auto last = received(R"({"timestampValue":"9999-12-31T23:59:59Z"})");
    // The 2nd of January leaves a full day of margin: on the 1st, a zone ahead of UTC could still
    // be in 9999 there.
    last->setTimestampDate(QDate(10000, 1, 2));
    EXPECT_FALSE(last->validateValues());
    EXPECT_EQ(last->error, QStringLiteral("Timestamp must be between 0001-01-01 and 9999-12-31 (UTC)"));
}

// Follows a save in its three steps: beginSave() says whether there is anything to save,
// checkedDocuments() picks the documents that pass, and finishSave() takes the outcome of each
// write.
TEST(FormModel, CollectionColumnsAndSaveBookkeeping)
{
    CreateCollection collection;
    collection.setCollectionId(QString());
    EXPECT_EQ(collection.error, QStringLiteral("Collection Id Missing!"));
    // There are no documents yet either, so this also shows that the missing id is reported first.
    EXPECT_EQ(collection.beginSave(), CreateCollection::SaveStart::COLLECTION_ID_MISSING);
    collection.setCollectionId(QStringLiteral("people"));
    EXPECT_FALSE(collection.error);
    EXPECT_EQ(collection.beginSave(), CreateCollection::SaveStart::NO_DOCUMENTS);

    auto first = collection.addNewDocument();
    auto second = collection.addNewDocument();
    // Twenty characters is the length of the ids Firestore generates itself.
    EXPECT_EQ(first->id.size(), 20);
    EXPECT_NE(first->id, second->id);
    auto age = first->addField();
    age->key = QStringLiteral("age");

    CreateDocumentField templ(QString(), Type::NUMBER, qint64(0));
    EXPECT_FALSE(collection.addFieldToAll(templ)) << "an empty key adds nothing";
    templ.key = QStringLiteral("age");
    EXPECT_TRUE(collection.addFieldToAll(templ));
    // The template is added without looking at existing keys; the clash is reported only when the
    // document is checked.
    EXPECT_EQ(first->fields.size(), 2u) << "added also where the key is taken";
    EXPECT_EQ(second->fields.size(), 1u);
    // Each copy must point to the document it was added to, otherwise its checks would look in the
    // wrong place.
    EXPECT_EQ(second->fields[0]->parent, second.get());
    auto city = second->addField();
    city->key = QStringLiteral("city");
    // Three fields are named "age" by now, but a key gives one column, in order of first
    // appearance.
    EXPECT_EQ(collection.columnKeys(), (QStringList{"age", "city"}));
    // Two "age" fields in one document: refused, not one dropped.
    EXPECT_FALSE(first->toJSON());
    EXPECT_EQ(first->fields[0]->error, QStringLiteral("Duplicate key"));
    EXPECT_EQ(first->fields[1]->error, QStringLiteral("Duplicate key"));

    // Takes out each field with that key, both copies in the first document included. That
    // document is left empty, which is still valid to write.
    collection.removeColumn(QStringLiteral("age"));
    EXPECT_TRUE(first->fields.empty());
    EXPECT_EQ(collection.columnKeys(), (QStringList{"city"}));

    // Save: the second document lacks a key; the first is written.
    second->addField();
    // Ready despite the field without a key: the fields are not looked at until
    // checkedDocuments().
    EXPECT_EQ(collection.beginSave(), CreateCollection::SaveStart::READY);
    auto writes = collection.checkedDocuments();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].document, first);
    // Each result pairs a document with an optional error; nullopt means that it was written.
    auto summary = collection.finishSave({{first, std::nullopt}});
    EXPECT_FALSE(summary.complete);
    // The total of 2 includes the document that failed its check and was never sent.
    EXPECT_EQ(summary.message, QStringLiteral("1 docs saved out of 2. Please resolve issues and try again"));
    // Saved documents leave the collection, so pressing "Save" again sends only what is left.
    ASSERT_EQ(collection.documents.size(), 1u);
    EXPECT_EQ(collection.documents[0], second);

    // A refused write keeps its document and names the service's reason.
    summary = collection.finishSave({{second, QStringLiteral("PERMISSION_DENIED: no")}});
    // With nothing written, the count is left out and the service's reason follows on a line of
    // its own.
    EXPECT_EQ(summary.message, QStringLiteral("Please resolve issues and try again\nPERMISSION_DENIED: no"));
    EXPECT_EQ(collection.documents.size(), 1u);
    // finishSave() goes by the results alone: the second document still has its field without a
    // key, yet counts as saved. No document is left, which makes the save complete.
    summary = collection.finishSave({{second, std::nullopt}});
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(summary.message, QStringLiteral("All docs saved successfully"));
}

} // namespace
} // namespace vantrel
