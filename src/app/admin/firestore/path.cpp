#include "admin/firestore/path.h"

#include <QHash>
#include <QRegularExpression>

#include "admin/client/admin_error.h"
#include "rest/field_path.h"

namespace vantrel {

namespace {

QString listText(const QStringList& list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

bool Path::operator==(const Path& other) const
{
    return kind() == other.kind() && segments_ == other.segments_;
}

size_t Path::hash() const
{
    return qHashMulti(0, int(kind()), segments_);
}

int Path::compareTo(const Path& other) const
{
    if (kind() == Kind::QualifiedResource && other.kind() == Kind::QualifiedResource) {
        const auto& a = static_cast<const QualifiedResourcePath&>(*this);
        const auto& b = static_cast<const QualifiedResourcePath&>(other);
        if (int c = QString::compare(a.projectId, b.projectId, Qt::CaseSensitive)) return c < 0 ? -1 : 1;
        if (int c = QString::compare(a.databaseId, b.databaseId, Qt::CaseSensitive)) return c < 0 ? -1 : 1;
    }
    const qsizetype n = std::min(segments_.size(), other.segments_.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (int c = QString::compare(segments_[i], other.segments_[i], Qt::CaseSensitive)) return c < 0 ? -1 : 1;
    }
    if (segments_.size() == other.segments_.size()) return 0;
    return segments_.size() < other.segments_.size() ? -1 : 1;
}

QStringList ResourcePath::splitRelative(const QString& relative)
{
    return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

ResourcePath ResourcePath::append(const QString& relative) const
{
    return ResourcePath(segments_ + splitRelative(relative));
}

std::optional<ResourcePath> ResourcePath::parent() const
{
    if (segments_.isEmpty()) return std::nullopt;
    return ResourcePath(segments_.mid(0, segments_.size() - 1));
}

std::optional<QString> ResourcePath::id() const
{
    if (segments_.isEmpty()) return std::nullopt;
    return segments_.last();
}

QualifiedResourcePath ResourcePath::toQualifiedResourcePath(const QString& projectId, const QString& databaseId) const
{
    return QualifiedResourcePath(projectId, databaseId, segments_);
}

QualifiedResourcePath QualifiedResourcePath::append(const QString& relative) const
{
    return QualifiedResourcePath(projectId, databaseId, segments_ + splitRelative(relative));
}

std::optional<QualifiedResourcePath> QualifiedResourcePath::parent() const
{
    if (segments_.isEmpty()) return std::nullopt;
    return QualifiedResourcePath(projectId, databaseId, segments_.mid(0, segments_.size() - 1));
}

QString QualifiedResourcePath::formattedName() const
{
    QString out = QStringLiteral("projects/") + projectId + QStringLiteral("/databases/") + databaseId
        + QStringLiteral("/documents");
    for (const QString& s : segments_) {
        out += QLatin1Char('/');
        out += s;
    }
    return out;
}

QualifiedResourcePath QualifiedResourcePath::fromSlashSeparatedString(const QString& absolutePath)
{
    static const QRegularExpression pattern(
        QStringLiteral("^projects\\/([^/]*)\\/databases\\/([^/]*)(?:\\/documents\\/)?([\\s\\S]*)$"));
    const auto match = pattern.match(absolutePath);
    if (!match.hasMatch()) throw ArgumentError::withText(QStringLiteral("absolutePath"), QString(), absolutePath);
    // The root itself ("/documents" without a trailing slash) has no segments.
    const QString rest = match.captured(3);
    return QualifiedResourcePath(match.captured(1), match.captured(2))
        .append(rest == QLatin1String("/documents") ? QString() : rest);
}

FieldPath::FieldPath(QStringList segments) : Path(std::move(segments))
{
    if (segments_.isEmpty())
        throw ArgumentError(QStringLiteral("segments"), QStringLiteral("must not be empty."), listText(segments_));
    for (qsizetype i = 0; i < segments_.size(); ++i) {
        if (segments_[i].isEmpty())
            throw ArgumentError::withText(QStringLiteral("Element at index %1").arg(i),
                QStringLiteral("should not be an empty string."), segments_[i]);
    }
}

FieldPath FieldPath::fromArgument(const StringFieldMask& mask)
{
    return FieldPath(mask.key.split(QLatin1Char('.')));
}

FieldPath FieldPath::append(const QString& relative) const
{
    return FieldPath(segments_ + relative.split(QLatin1Char('.')));
}

std::optional<FieldPath> FieldPath::parent() const
{
    if (segments_.size() <= 1) return std::nullopt; // a field path is never empty
    return FieldPath(segments_.mid(0, segments_.size() - 1));
}

QString FieldPath::formattedName() const
{
    return rest::fieldPathText(segments_);
}

FieldPath FieldPath::fromDotSeparatedString(const QString& text)
{
    const QString name = QStringLiteral("fieldPath");
    QStringList segments;
    qsizetype i = 0;
    while (true) {
        QString segment;
        if (i < text.size() && text[i] == QLatin1Char('`')) {
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                const QChar c = text[i];
                if (c == QLatin1Char('\\')) {
                    if (++i >= text.size()) break;
                    segment += text[i];
                } else if (c == QLatin1Char('`')) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    segment += c;
                }
            }
            if (!closed) throw ArgumentError::withText(name, QStringLiteral("a quoted segment is not closed"), text);
        } else {
            while (i < text.size() && text[i] != QLatin1Char('.')) {
                if (text[i] == QLatin1Char('`'))
                    throw ArgumentError::withText(name, QStringLiteral("a quote in the middle of a segment"), text);
                segment += text[i++];
            }
        }
        if (segment.isEmpty()) throw ArgumentError::withText(name, QStringLiteral("a segment is empty"), text);
        segments.append(segment);
        if (i == text.size()) break;
        if (text[i] != QLatin1Char('.'))
            throw ArgumentError::withText(name, QStringLiteral("expected \".\" after a quoted segment"), text);
        ++i;
    }
    return FieldPath(std::move(segments));
}

void validateFieldName(const QString& name)
{
    const QString argument = QStringLiteral("field name");
    if (name.isEmpty()) throw ArgumentError::withText(argument, QStringLiteral("must not be empty"), name);
    if (name.toUtf8().size() > 1500)
        throw ArgumentError::withText(argument, QStringLiteral("must not be longer than 1,500 bytes"), name);
    if (name.size() >= 4 && name.startsWith(QLatin1String("__")) && name.endsWith(QLatin1String("__")))
        throw ArgumentError::withText(argument, QStringLiteral("names matching __.*__ are reserved"), name);
}

StringFieldMask::StringFieldMask(QString k) : key(std::move(k))
{
    static const QRegularExpression allowed(QStringLiteral("^[^*~/[\\]]+$"));
    const QString name = QStringLiteral("path");
    if (key.contains(QStringLiteral("..")))
        throw ArgumentError::withText(name, QStringLiteral("must not contain \"..\""), key);
    if (key.startsWith(QLatin1Char('.')) || key.endsWith(QLatin1Char('.')))
        throw ArgumentError::withText(name, QStringLiteral("must not start or end with \".\""), key);
    if (!allowed.match(key).hasMatch())
        throw ArgumentError::withText(name, QStringLiteral("Paths can't be empty and must not contain '*~/[]'."), key);
}

void validateResourcePath(const QString& argumentName, const QString& path)
{
    if (path.isEmpty()) throw ArgumentError::withText(argumentName, QStringLiteral("Must be a non-empty string"), path);
    if (path.contains(QStringLiteral("//")))
        throw ArgumentError::withText(argumentName, QStringLiteral("Must not contain \"//\""), path);
}

void requireDocumentPath(const QString& documentPath, bool isDocument)
{
    if (isDocument) return;
    throw ArgumentError::withText(QStringLiteral("documentPath"),
        QStringLiteral("Value for argument \"documentPath\" must point to a document, but was \"%1\". Your path "
                       "does not contain an even number of components.")
            .arg(documentPath),
        documentPath);
}

} // namespace vantrel
