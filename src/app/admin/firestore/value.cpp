/*
 * Checks the two value kinds that wrap raw content, BigInteger and ReceivedValue, and describes a
 * DocumentValue for messages. The constructors throw on malformed content, which lets the
 * serializer later copy it into a request without another check. typeName and toString dispatch on
 * the variant through one overload per alternative, and toString recurses through lists and maps.
 */
#include "admin/firestore/value.h"

#include <QRegularExpression>

#include "admin/client/admin_error.h"

namespace vantrel {

// The text is kept as given and not normalized, so "007" and "7" are both accepted yet compare as
// different.
BigInteger::BigInteger(QString d) : decimal(std::move(d))
{
    // At least one digit is required, so an empty text and a lone "-" fail; so does a leading "+".
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (!digits.match(decimal).hasMatch())
        throw ArgumentError::withText(QStringLiteral("value"), QStringLiteral("Not a decimal integer"), decimal);
}

// The checks read the member json, because the parameter j has already been moved from.
ReceivedValue::ReceivedValue(nlohmann::ordered_json j) : json(std::move(j))
{
    static const char* const kMembers[] = {"nullValue", "booleanValue", "integerValue", "doubleValue", "timestampValue",
        "stringValue", "bytesValue", "referenceValue", "geoPointValue", "arrayValue", "mapValue"};
    bool known = false;
    // The size test rejects {} as well as an object that carries a second member next to a known
    // one. Just the member's name is examined, not its content: {"integerValue": "5"} passes,
    // {"number": 5} does not.
    if (json.is_object() && json.size() == 1)
        for (const char* member : kMembers) known = known || json.contains(member);
    if (!known)
        throw ArgumentError::withText(
            QStringLiteral("value"), QStringLiteral("Not a Firestore value"), QString::fromStdString(json.dump()));
}

QString DocumentValue::typeName() const
{
    // A new alternative in Variant needs an overload here and in the visitor of toString. Exact
    // parameter types matter, since bool, qint64 and double convert into one another.
    struct Names {
        QString operator()(std::nullptr_t) const { return QStringLiteral("Null"); }
        QString operator()(bool) const { return QStringLiteral("bool"); }
        QString operator()(qint64) const { return QStringLiteral("int"); }
        QString operator()(const BigInteger&) const { return QStringLiteral("BigInt"); }
        QString operator()(double) const { return QStringLiteral("double"); }
        QString operator()(const QString&) const { return QStringLiteral("String"); }
        QString operator()(const QDateTime&) const { return QStringLiteral("DateTime"); }
        QString operator()(const Timestamp&) const { return QStringLiteral("Timestamp"); }
        QString operator()(const GeoPoint&) const { return QStringLiteral("GeoPoint"); }
        QString operator()(const DocumentReference&) const { return QStringLiteral("DocumentReference"); }
        QString operator()(const List&) const { return QStringLiteral("List"); }
        QString operator()(const Map&) const { return QStringLiteral("Map"); }
        QString operator()(const FieldPath&) const { return QStringLiteral("FieldPath"); }
        QString operator()(const QByteArray&) const { return QStringLiteral("Bytes"); }
        QString operator()(const ReceivedValue&) const { return QStringLiteral("Value"); }
    };
    return std::visit(Names{}, v);
}

QString DocumentValue::toString() const
{
    // The result is meant for reading and cannot be parsed back: texts are neither quoted nor
    // escaped, so a list holding the one text "a, b" and a list holding "a" and "b" both give [a,
    // b].
    struct Text {
        QString operator()(std::nullptr_t) const { return QStringLiteral("null"); }
        QString operator()(bool b) const { return b ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(qint64 i) const { return QString::number(i); }
        QString operator()(const BigInteger& i) const { return i.decimal; }
        QString operator()(double d) const { return doubleText(d); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const QDateTime& t) const { return t.toString(Qt::ISODateWithMs); }
        QString operator()(const Timestamp& t) const { return t.toString(); }
        QString operator()(const GeoPoint& g) const { return g.toString(); }
        QString operator()(const DocumentReference& r) const { return r.formattedName(); }
        QString operator()(const List& l) const
        {
            QStringList parts;
            // Calls the outer toString for each item, so nesting is followed to its end; a map
            // with tags holding two texts reads {tags: [a, b]}, and an empty list reads [].
            for (const auto& item : l) parts.append(item.toString());
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        QString operator()(const Map& m) const
        {
            QStringList parts;
            for (const auto& [key, value] : m) parts.append(key + QStringLiteral(": ") + value.toString());
            return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        // Segments that are not plain identifiers appear in backquotes, which keeps a name
        // containing a dot distinct from two nested names.
        QString operator()(const FieldPath& p) const { return p.formattedName(); }
        // Bytes may not be valid text, so they are shown as base64.
        QString operator()(const QByteArray& b) const { return QString::fromLatin1(b.toBase64()); }
        // Shows the JSON with its type member, for example {"integerValue":"5"}, unlike a plain
        // integer, which shows as 5.
        QString operator()(const ReceivedValue& r) const { return QString::fromStdString(r.json.dump()); }
    };
    return std::visit(Text{}, v);
}

} // namespace vantrel
