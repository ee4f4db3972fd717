#pragma once
// Plain document values as the app builds them: null, booleans, integers
// (64-bit or any size), doubles, texts, date-times, lists, maps, and the
// Firestore types Timestamp, GeoPoint and DocumentReference.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/document_reference.h"
#include "admin/firestore/geo_point.h"
#include "admin/firestore/path.h"
#include "admin/firestore/timestamp.h"

namespace vantrel {

// An integer of any size, as its decimal text ("-123", "18446744073709551616").
struct BigInteger {
    // Fails with an argument error unless `decimal` is an optional "-" and digits.
    explicit BigInteger(QString decimal);
    QString decimal;
    bool operator==(const BigInteger& o) const { return decimal == o.decimal; }
};

// A value object exactly as the service sent it ({"bytesValue": ...}),
// written back unchanged. Lets an editor keep what the user did not touch,
// including kinds the app never makes itself (bytes).
struct ReceivedValue {
    // Fails with an argument error unless `json` is an object with exactly
    // one member, one of the value members of the REST interface.
    explicit ReceivedValue(nlohmann::ordered_json json);
    nlohmann::ordered_json json;
    bool operator==(const ReceivedValue& o) const { return json == o.json; }
};

class DocumentValue {
public:
    using List = std::vector<DocumentValue>;
    using Map = DocumentData;
    using Variant = std::variant<std::nullptr_t, bool, qint64, BigInteger, double, QString, QDateTime, Timestamp,
        GeoPoint, DocumentReference, List, Map, FieldPath, QByteArray, ReceivedValue>;

    DocumentValue() : v(nullptr) { }
    DocumentValue(std::nullptr_t) : v(nullptr) { }
    DocumentValue(bool b) : v(b) { }
    DocumentValue(int i) : v(qint64(i)) { }
    DocumentValue(qint64 i) : v(i) { }
    DocumentValue(BigInteger i) : v(std::move(i)) { }
    DocumentValue(double d) : v(d) { }
    DocumentValue(const char* s) : v(QString::fromUtf8(s)) { }
    DocumentValue(QString s) : v(std::move(s)) { }
    DocumentValue(QDateTime t) : v(std::move(t)) { }
    DocumentValue(Timestamp t) : v(t) { }
    DocumentValue(GeoPoint g) : v(g) { }
    DocumentValue(DocumentReference r) : v(std::move(r)) { }
    DocumentValue(List l) : v(std::move(l)) { }
    DocumentValue(Map m) : v(std::move(m)) { }
    DocumentValue(FieldPath p) : v(std::move(p)) { }
    DocumentValue(QByteArray b) : v(std::move(b)) { }
    DocumentValue(ReceivedValue r) : v(std::move(r)) { }

    static DocumentValue list(List l) { return DocumentValue(std::move(l)); }
    static DocumentValue map(Map m) { return DocumentValue(std::move(m)); }

    // The name of the value's type, as used in error messages.
    QString typeName() const;
    // A readable text form: maps {k: v}, lists [a, b], texts as they are.
    QString toString() const;

    Variant v;
};

} // namespace vantrel
