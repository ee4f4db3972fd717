#pragma once
// A Firestore instant: whole seconds since the epoch plus nanoseconds.
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace vantrel {

class Timestamp {
public:
    static constexpr qint64 kMinSeconds = -62135596800LL; // 0001-01-01T00:00:00Z
    static constexpr qint64 kMaxSeconds = 253402300799LL; // 9999-12-31T23:59:59Z

    // Fails with an argument error on seconds or nanoseconds out of range.
    Timestamp(qint64 seconds, int nanoseconds);

    static Timestamp fromMillis(qint64 milliseconds);
    static Timestamp fromDate(const QDateTime& dateTime);
    // Reads an RFC 3339 text as the server writes it ("...T...Z", up to nine
    // fraction digits); an argument error named "timestamp" otherwise.
    static Timestamp fromString(const QString& text);

    qint64 seconds() const { return seconds_; }
    int nanoseconds() const { return nanoseconds_; }

    // {"timestampValue": text}
    nlohmann::ordered_json toProto() const;
    QString toString() const; // Timestamp(seconds=S, nanoseconds=N)
    QDateTime toDateTime() const; // UTC, millisecond precision

    bool operator==(const Timestamp& o) const { return seconds_ == o.seconds_ && nanoseconds_ == o.nanoseconds_; }
    bool operator!=(const Timestamp& o) const { return !(*this == o); }

private:
    qint64 seconds_;
    int nanoseconds_;
};

// yyyy-MM-ddTHH:mm:ss[.nnnnnnnnn]Z, always UTC; the fraction only when nanoseconds > 0.
QString toGoogleDateTime(qint64 seconds, int nanoseconds);

} // namespace vantrel
