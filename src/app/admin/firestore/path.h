#pragma once
// Immutable paths of Firestore resources ("/"-separated) and fields ("."-separated).
#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

class Path {
public:
    enum class Kind { Resource, QualifiedResource, Field };

    virtual ~Path() = default;
    virtual Kind kind() const = 0;

    const QStringList& segments() const { return segments_; }

    // Same concrete kind and equal segments; project and database do not count.
    bool operator==(const Path& other) const;
    bool operator!=(const Path& other) const { return !(*this == other); }
    size_t hash() const;

    // Project, then database (both qualified), then segment by segment by
    // UTF-16 code units, a proper prefix first.
    int compareTo(const Path& other) const;

protected:
    Path() = default;
    explicit Path(QStringList segments) : segments_(std::move(segments)) { }
    QStringList segments_;
};

class QualifiedResourcePath;

class ResourcePath : public Path {
public:
    ResourcePath() = default;
    explicit ResourcePath(QStringList segments) : Path(std::move(segments)) { }
    Kind kind() const override { return Kind::Resource; }

    static ResourcePath root() { return ResourcePath(); }

    // Splits `relative` on "/" and drops empty pieces.
    ResourcePath append(const QString& relative) const;
    std::optional<ResourcePath> parent() const;
    ResourcePath construct(QStringList segments) const { return ResourcePath(std::move(segments)); }

    std::optional<QString> id() const;
    bool isDocument() const { return !segments_.isEmpty() && segments_.size() % 2 == 0; }
    bool isCollection() const { return segments_.size() % 2 == 1; }
    QString relativeName() const { return segments_.join(QLatin1Char('/')); }

    QualifiedResourcePath toQualifiedResourcePath(
        const QString& projectId, const QString& databaseId = QStringLiteral("(default)")) const;

protected:
    static QStringList splitRelative(const QString& relative);
};

class QualifiedResourcePath : public ResourcePath {
public:
    QualifiedResourcePath(QString projectId, QString databaseId, QStringList segments = {})
        : ResourcePath(std::move(segments)), projectId(std::move(projectId)), databaseId(std::move(databaseId))
    { }
    Kind kind() const override { return Kind::QualifiedResource; }

    QString projectId;
    QString databaseId;

    QualifiedResourcePath append(const QString& relative) const;
    std::optional<QualifiedResourcePath> parent() const;
    QualifiedResourcePath construct(QStringList segments) const
    {
        return QualifiedResourcePath(projectId, databaseId, std::move(segments));
    }

    // projects/P/databases/D/documents[/segments...]
    QString formattedName() const;

    // Parses a server resource name; an argument error named "absolutePath" otherwise.
    static QualifiedResourcePath fromSlashSeparatedString(const QString& absolutePath);
};

class StringFieldMask;

class FieldPath : public Path {
public:
    // Fails on an empty list or an empty segment.
    explicit FieldPath(QStringList segments);
    Kind kind() const override { return Kind::Field; }

    static FieldPath fromArgument(const StringFieldMask& mask);

    // Splits `relative` on "." keeping every piece.
    FieldPath append(const QString& relative) const;
    std::optional<FieldPath> parent() const;
    FieldPath construct(QStringList segments) const { return FieldPath(std::move(segments)); }

    // The one writer of field paths the service reads (orderBy, filters,
    // masks): segments joined with ".", each one that is not
    // [A-Za-z_][A-Za-z0-9_]* quoted with backquotes, "`" and "\\" inside
    // escaped with a backslash.
    QString formattedName() const;

    // Reads what formattedName writes. An unquoted segment may hold any
    // character but "." and "`" (a path written without quotes still reads
    // as what it spells); fails
    // with an argument error named "fieldPath" on an empty segment, an
    // unclosed quote or a stray character after one.
    static FieldPath fromDotSeparatedString(const QString& text);
};

// Checks one field name (a key of a document or of a map value) as the
// service does: not empty, at most 1,500 bytes of UTF-8, not reserved
// (__.*__). Dots, blanks, leading digits, "/[]*~" and backquotes are all
// allowed in a name. Argument errors name "field name".
void validateFieldName(const QString& name);

// A field path a user types as dotted text ("address.city" is the field
// city inside the map address), checked when built. Not for names: a
// document's keys go through validateFieldName.
class StringFieldMask {
public:
    explicit StringFieldMask(QString key);
    const QString key;
};

// Fails with "Must be a non-empty string" or "Must not contain \"//\"".
void validateResourcePath(const QString& argumentName, const QString& path);
// Fails unless `isDocument`: `documentPath` (as the caller gave it) does not
// name a document (an odd number of components).
void requireDocumentPath(const QString& documentPath, bool isDocument);

} // namespace vantrel

template <> struct std::hash<vantrel::ResourcePath> {
    size_t operator()(const vantrel::Path& p) const noexcept { return p.hash(); }
};
template <> struct std::hash<vantrel::QualifiedResourcePath> {
    size_t operator()(const vantrel::Path& p) const noexcept { return p.hash(); }
};
template <> struct std::hash<vantrel::FieldPath> {
    size_t operator()(const vantrel::Path& p) const noexcept { return p.hash(); }
};
