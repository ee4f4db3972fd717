#include "firestore_model/collection_import.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocale>
#include <QThreadPool>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/timestamp.h"
#include "core/async.h"
#include "core/json_depth.h"
#include "firestore_model/firestore_error_text.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/read_again.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

// Values may sit at most this many levels deep in a document.
constexpr int kMaxDepth = 20;

bool reservedName(const std::string& name)
{
    return name.size() >= 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0;
}

// Why `id` cannot be a document or collection id; empty when it can.
QString idProblem(const QString& id)
{
    if (id.isEmpty()) return QStringLiteral("an id is empty");
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("\"%1\" is not a valid id").arg(id);
    const QByteArray utf8 = id.toUtf8();
    if (utf8.size() > 1500) return QStringLiteral("an id is longer than 1,500 bytes");
    if (reservedName(utf8.toStdString())) return QStringLiteral("the id \"%1\" is reserved").arg(id);
    return QString();
}

// Why a typed value (the service's REST form) is not one; empty when it is.
QString typedProblem(const Json& value, int depth, bool inArray)
{
    if (depth > kMaxDepth) return QStringLiteral("values are nested more than 20 levels deep");
    if (!value.is_object() || value.size() != 1) return QStringLiteral("a value is not a typed value object");
    const auto only = value.begin();
    const std::string& kind = only.key();
    const Json& v = only.value();
    if (kind == "nullValue") return v.is_null() || v == "NULL_VALUE" ? QString() : QStringLiteral("bad nullValue");
    if (kind == "booleanValue") return v.is_boolean() ? QString() : QStringLiteral("bad booleanValue");
    if (kind == "integerValue") {
        if (v.is_number_integer()) return QString();
        bool ok = false;
        if (v.is_string()) QString::fromStdString(v.get<std::string>()).toLongLong(&ok);
        return ok ? QString() : QStringLiteral("an integerValue is not a 64-bit integer");
    }
    if (kind == "doubleValue")
        return v.is_number() || v == "NaN" || v == "Infinity" || v == "-Infinity" ? QString()
                                                                                  : QStringLiteral("bad doubleValue");
    if (kind == "timestampValue") {
        if (!v.is_string()) return QStringLiteral("bad timestampValue");
        try {
            Timestamp::fromString(QString::fromStdString(v.get<std::string>()));
        } catch (const std::exception&) {
            return QStringLiteral("a timestampValue is not an RFC 3339 time");
        }
        return QString();
    }
    if (kind == "stringValue" || kind == "bytesValue" || kind == "referenceValue")
        return v.is_string() ? QString() : QStringLiteral("bad %1").arg(QString::fromStdString(kind));
    if (kind == "geoPointValue") return v.is_object() ? QString() : QStringLiteral("bad geoPointValue");
    if (kind == "arrayValue") {
        if (!v.is_object()) return QStringLiteral("bad arrayValue");
        if (inArray) return QStringLiteral("an array cannot directly hold an array");
        auto values = v.find("values");
        if (values == v.end()) return QString();
        if (!values->is_array()) return QStringLiteral("bad arrayValue");
        for (const auto& element : *values)
            if (QString p = typedProblem(element, depth + 1, true); !p.isEmpty()) return p;
        return QString();
    }
    if (kind == "mapValue") {
        if (!v.is_object()) return QStringLiteral("bad mapValue");
        auto fields = v.find("fields");
        if (fields == v.end()) return QString();
        if (!fields->is_object()) return QStringLiteral("bad mapValue");
        for (const auto& [name, element] : fields->items())
            if (QString p = typedProblem(element, depth + 1, false); !p.isEmpty()) return p;
        return QString();
    }
    return QStringLiteral("unknown value kind \"%1\"").arg(QString::fromStdString(kind));
}

QString base62Id(const QByteArray& digest)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    for (int i = 0; i < 20; ++i) id += QLatin1Char(alphabet[quint8(digest.at(i)) % 62]);
    return id;
}

// The writes of one commit, the fields moved out of `chunk`.
Json importWrites(
    const Firestore& firestore, std::vector<ImportDocument>& chunk, const std::vector<QString>& paths, bool overwrite)
{
    Json writes = Json::array();
    for (size_t i = 0; i < chunk.size(); ++i) {
        Json update = Json::object();
        update["name"] = firestore.doc(paths[i]).formattedName().toStdString();
        update["fields"] = std::move(chunk[i].fields);
        Json write = Json::object();
        write["update"] = std::move(update);
        // A document that appears meanwhile fails the commit rather than being overwritten.
        if (!overwrite) write["currentDocument"] = Json{{"exists", false}};
        writes.push_back(std::move(write));
    }
    return writes;
}

enum class CommitOutcome { applied, notApplied, unknown };

// What came of a commit whose answer was lost (or was a fault of the
// service): a commit is applied whole or not at all, so its documents, read
// again, either all hold what it wrote or none does.
QCoro::Task<CommitOutcome> outcomeOf(
    Firestore firestore, std::shared_ptr<const Json> writes, std::vector<QString> paths)
{
    auto reading = readAgain(firestore, std::move(paths));
    const auto stored = co_await reading;
    if (!stored) co_return CommitOutcome::unknown;
    size_t holding = 0;
    for (const Json& write : *writes) {
        const Json& update = write["update"];
        const auto it = stored->find(QString::fromStdString(update["name"].get<std::string>()));
        if (it != stored->end() && holdsFields(it->second, update["fields"])) ++holding;
    }
    if (holding == writes->size()) co_return CommitOutcome::applied;
    co_return holding == 0 ? CommitOutcome::notApplied : CommitOutcome::unknown;
}

// The writes of `all` whose document is not in `existing`.
Json writesWithout(const Json& all, const std::vector<QString>& paths, const std::unordered_set<QString>& existing)
{
    Json writes = Json::array();
    for (size_t i = 0; i < paths.size() && i < all.size(); ++i)
        if (!existing.count(paths[i])) writes.push_back(all[i]);
    return writes;
}

} // namespace

QString ImportProblem::text() const
{
    return QStringLiteral("%1 %2: %3")
        .arg(arrayElement ? QStringLiteral("Item") : QStringLiteral("Line"),
            QLocale(QLocale::English, QLocale::UnitedStates).toString(line), message);
}

std::optional<Json> inferValue(const Json& value, bool timestampsFromText, QString* problem, int depth, bool inArray)
{
    if (depth > kMaxDepth) {
        *problem = QStringLiteral("values are nested more than 20 levels deep");
        return std::nullopt;
    }
    switch (value.type()) {
    case Json::value_t::null:
        return FirestoreValue::makeNull();
    case Json::value_t::boolean:
        return FirestoreValue::makeBoolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        const std::optional<qint64> n = FirestoreValue::integerOfNumber(value);
        if (!n) {
            *problem
                = QStringLiteral("the integer %1 does not fit in 64 bits").arg(QString::fromStdString(value.dump()));
            return std::nullopt;
        }
        return FirestoreValue::makeInteger(*n);
    }
    case Json::value_t::number_float:
        return FirestoreValue::makeDouble(value.get<double>());
    case Json::value_t::string: {
        if (timestampsFromText) {
            const QString text = QString::fromStdString(value.get<std::string>());
            try {
                (void)Timestamp::fromString(text); // a date that exists, within Firestore's years
                // In UTC, its fraction to the digit as written.
                return FirestoreValue::makeTimestamp(FirestoreValue::utcTimestampText(text).value_or(text));
            } catch (const std::exception&) {
                // Not a time: it stays a text.
            }
        }
        return Json{{"stringValue", value}};
    }
    case Json::value_t::array: {
        if (inArray) {
            *problem = QStringLiteral("an array cannot directly hold an array");
            return std::nullopt;
        }
        Json values = Json::array();
        for (const auto& element : value) {
            auto typed = inferValue(element, timestampsFromText, problem, depth + 1, true);
            if (!typed) return std::nullopt;
            values.push_back(std::move(*typed));
        }
        Json array = Json::object();
        if (!values.empty()) array["values"] = std::move(values);
        return Json{{"arrayValue", std::move(array)}};
    }
    case Json::value_t::object: {
        Json fields = Json::object();
        for (const auto& [name, element] : value.items()) {
            if (reservedName(name) || name.empty()) {
                *problem = QStringLiteral("the field name \"%1\" is reserved").arg(QString::fromStdString(name));
                return std::nullopt;
            }
            auto typed = inferValue(element, timestampsFromText, problem, depth + 1, false);
            if (!typed) return std::nullopt;
            fields[name] = std::move(*typed);
        }
        Json map = Json::object();
        if (!fields.empty()) map["fields"] = std::move(fields);
        return Json{{"mapValue", std::move(map)}};
    }
    default:
        *problem = QStringLiteral("a value cannot be stored");
        return std::nullopt;
    }
}

ImportReader::ImportReader(QString filePath, bool timestampsFromText)
    : filePath_(std::move(filePath)), timestampsFromText_(timestampsFromText)
{ }

ImportReader::~ImportReader() = default;

bool ImportReader::open(QString* error)
{
    file_.setFileName(filePath_);
    if (!file_.open(QIODevice::ReadOnly)) {
        *error = file_.errorString();
        return false;
    }
    // A file whose first character is "[" is one JSON array; anything else is read as JSON Lines.
    char first = 0;
    while (file_.peek(&first, 1) == 1 && (first == ' ' || first == '\t' || first == '\r' || first == '\n'))
        file_.read(&first, 1);
    if (first != '[') return true;
    file_.seek(0);
    const QByteArray bytes = file_.readAll();
    file_.close();
    contentHash_ = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // Firestore nests at most 20 maps; anything far deeper is refused before
    // it is parsed, so that no file can exhaust the stack.
    if (jsonNestedDeeperThan(bytes)) {
        *error = QStringLiteral("the file is nested deeper than %1 levels, which no Firestore document is")
                     .arg(kMaxJsonDepth);
        return false;
    }
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        *error = QStringLiteral("the file starts with \"[\" but is not a JSON array");
        return false;
    }
    array_ = std::move(parsed);
    return true;
}

bool ImportReader::atEnd() const
{
    if (array_) return arrayIndex_ >= array_->size();
    return !file_.isOpen() || file_.atEnd();
}

void ImportReader::problem(qint64 number, bool arrayElement, const QString& message)
{
    ++problemCount_;
    if (problems_.size() < size_t(kProblemsKept)) problems_.push_back(ImportProblem{number, arrayElement, message});
}

std::optional<ImportDocument> ImportReader::lineDocument(const QByteArray& line, qint64 number)
{
    if (jsonNestedDeeperThan(line)) {
        problem(number, false, QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth));
        return std::nullopt;
    }
    Json json = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        problem(number, false, QStringLiteral("not valid JSON"));
        return std::nullopt;
    }
    if (!json.is_object()) {
        problem(number, false, QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    auto name = json.find("name");
    if (name == json.end() || !name->is_string()) {
        problem(number, false, QStringLiteral("no document \"name\""));
        return std::nullopt;
    }
    const QString fullName = QString::fromStdString(name->get<std::string>());
    static const QString marker = QStringLiteral("/documents/");
    const qsizetype at = fullName.indexOf(marker);
    const QStringList segments = at < 0 ? QStringList() : fullName.mid(at + marker.size()).split(QLatin1Char('/'));
    if (segments.size() < 2 || segments.size() % 2 != 0) {
        problem(number, false, QStringLiteral("\"%1\" is not a document name").arg(fullName));
        return std::nullopt;
    }
    for (const QString& segment : segments) {
        if (QString p = idProblem(segment); !p.isEmpty()) {
            problem(number, false, p);
            return std::nullopt;
        }
    }
    // The documents keep their place below the collection of the first one.
    const QString collection = segments.mid(0, segments.size() - 1).join(QLatin1Char('/'));
    if (!root_) root_ = collection;
    const QString relative = segments.join(QLatin1Char('/'));
    if (!relative.startsWith(*root_ + QLatin1Char('/'))) {
        problem(number, false,
            QStringLiteral("the document is not below %1, the collection of the first document").arg(*root_));
        return std::nullopt;
    }
    ImportDocument document;
    document.path = relative.mid(root_->size() + 1);
    auto fields = json.find("fields");
    if (fields != json.end() && !fields->is_null()) {
        if (!fields->is_object()) {
            problem(number, false, QStringLiteral("\"fields\" is not an object"));
            return std::nullopt;
        }
        for (const auto& [field, value] : fields->items()) {
            if (QString p = typedProblem(value, 1, false); !p.isEmpty()) {
                problem(number, false, QStringLiteral("field \"%1\": %2").arg(QString::fromStdString(field), p));
                return std::nullopt;
            }
        }
        document.fields = std::move(*fields);
    } else {
        document.fields = Json::object();
    }
    return document;
}

std::optional<ImportDocument> ImportReader::arrayDocument(Json& object, qint64 number)
{
    if (!object.is_object()) {
        problem(number, true, QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    ImportDocument document;
    if (auto id = object.find("__id__"); id != object.end()) {
        if (!id->is_string()) {
            problem(number, true, QStringLiteral("\"__id__\" is not a text"));
            return std::nullopt;
        }
        document.path = QString::fromStdString(id->get<std::string>());
        // An id names one document of the target collection, never a path below it.
        if (document.path.contains(QLatin1Char('/'))) {
            problem(number, true, QStringLiteral("\"__id__\" holds a \"/\": it must name one document"));
            return std::nullopt;
        }
        if (QString p = idProblem(document.path); !p.isEmpty()) {
            problem(number, true, p);
            return std::nullopt;
        }
        object.erase(id);
    } else {
        QByteArray seed = contentHash_;
        seed += QByteArray::number(number);
        document.path = base62Id(QCryptographicHash::hash(seed, QCryptographicHash::Sha256));
    }
    QString why;
    auto typed = inferValue(object, timestampsFromText_, &why);
    if (!typed) {
        problem(number, true, why);
        return std::nullopt;
    }
    auto& map = (*typed)["mapValue"];
    document.fields = map.contains("fields") ? std::move(map["fields"]) : Json::object();
    return document;
}

std::vector<ImportDocument> ImportReader::next(int max)
{
    std::vector<ImportDocument> out;
    while (int(out.size()) < max && !atEnd()) {
        std::optional<ImportDocument> document;
        if (array_) {
            const qint64 number = qint64(arrayIndex_) + 1;
            document = arrayDocument((*array_)[arrayIndex_], number);
            (*array_)[arrayIndex_] = nullptr; // read once: its memory goes now
            ++arrayIndex_;
        } else {
            QByteArray line = file_.readLine();
            ++lineNumber_;
            if (line.trimmed().isEmpty()) continue;
            document = lineDocument(line, lineNumber_);
        }
        if (!document) continue;
        ++documentsRead_;
        out.push_back(std::move(*document));
    }
    return out;
}

ImportScan scanImportFile(const QString& filePath, bool timestampsFromText)
{
    ImportScan scan;
    ImportReader reader(filePath, timestampsFromText);
    QString error;
    if (!reader.open(&error)) {
        scan.unreadable = error;
        return scan;
    }
    while (!reader.atEnd()) reader.next(1000);
    scan.documents = reader.documentsRead();
    scan.problems = reader.problems();
    scan.problemCount = reader.problemCount();
    return scan;
}

namespace {

// How one commit of a chunk ended.
struct CommitAttempt {
    // Refused for a document that exists (a create-only commit).
    bool conflict = false;
    // Why its outcome is unknown (no answer, or a fault of the service).
    std::optional<QString> unanswered;
    // Why it failed.
    std::optional<QString> failure;
};

QCoro::Task<CommitAttempt> tryCommit(Firestore firestore, std::shared_ptr<const Json> writes, bool mayConflict)
{
    CommitAttempt attempt;
    try {
        auto committing = firestore.commitWrites(writes);
        co_await committing;
    } catch (const FirebaseFirestoreAdminException& e) {
        attempt.conflict = e.serverError.statusName() == QLatin1String("ALREADY_EXISTS") && mayConflict;
        if (attempt.conflict) {
            // Asked by the caller which documents exist, and sent without them.
        } else if (e.serverError.status >= 500) {
            attempt.unanswered = firestoreErrorText(e);
        } else {
            attempt.failure = firestoreErrorText(e);
        }
    } catch (const NetworkError& e) {
        attempt.unanswered = e.message;
    } catch (const std::exception& e) {
        attempt.failure = firestoreErrorText(e);
    }
    co_return attempt;
}

// What became of one chunk of documents.
struct ChunkOutcome {
    // The documents that existed before (left alone).
    std::unordered_set<QString> existing;
    std::optional<QString> failure;
    // The writes sent (a dry run: that would be sent).
    qint64 count = 0;
};

// Writes one chunk (`paths` are its documents' full paths) by `policy`.
QCoro::Task<ChunkOutcome> commitChunk(Firestore firestore, std::vector<ImportDocument> chunk,
    std::vector<QString> paths, ExistingDocumentPolicy policy, bool dryRun)
{
    const bool overwrite = policy == ExistingDocumentPolicy::overwrite;
    ChunkOutcome out;
    // Which documents exist: asked before a dry run, and otherwise only
    // once a commit that creates them all was refused for one that exists.
    bool asked = false;
    auto writes = std::make_shared<const Json>(importWrites(firestore, chunk, paths, overwrite));
    bool sentAgain = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!overwrite && (dryRun || attempt > 0)) {
            auto asking = firestore.existingDocuments(paths);
            const std::vector<QString> found = co_await asking;
            out.existing.insert(found.begin(), found.end());
            asked = true;
            if (!out.existing.empty())
                writes = std::make_shared<const Json>(writesWithout(*writes, paths, out.existing));
        }
        if (policy == ExistingDocumentPolicy::stop && !out.existing.empty()) break;
        out.count = qint64(writes->size());
        if (dryRun || out.count == 0) break;
        auto committing = tryCommit(firestore, writes, !overwrite && !asked);
        const CommitAttempt commit = co_await committing;
        out.failure = commit.failure;
        if (commit.unanswered) {
            // Found out by reading the documents back: the import's own
            // writes are never counted as documents that existed before.
            std::vector<QString> sent;
            for (const QString& p : paths)
                if (!out.existing.count(p)) sent.push_back(p);
            auto checking = outcomeOf(firestore, writes, sent);
            const CommitOutcome outcome = co_await checking;
            if (outcome == CommitOutcome::notApplied && !sentAgain) {
                // Nothing was written: the same commit is sent once more,
                // as the first one was.
                sentAgain = true;
                attempt = -1;
                continue;
            }
            if (outcome == CommitOutcome::notApplied)
                out.failure = *commit.unanswered + QStringLiteral(" (read again: nothing of it was written)");
            else if (outcome == CommitOutcome::unknown)
                out.failure
                    = QStringLiteral("no answer came (%1), so it may or may not have been saved").arg(*commit.unanswered);
            break;
        }
        if (!commit.conflict) break;
    }
    co_return out;
}

// The file read through once on a worker thread: its documents and problems
// in `report`; refused when it has problems that are not to be skipped.
QCoro::Task<bool> scanInto(ImportReport* report, ImportOptions options)
{
    const QString path = options.filePath;
    const bool timestamps = options.timestampsFromText;
    auto scanning
        = async::runOn(QThreadPool::globalInstance(), [path, timestamps] { return scanImportFile(path, timestamps); });
    const ImportScan scan = co_await scanning;
    if (scan.unreadable)
        throw std::runtime_error(QStringLiteral("Could not read %1: %2")
                                     .arg(QDir::toNativeSeparators(path), *scan.unreadable)
                                     .toStdString());
    report->documents = scan.documents;
    report->problems = scan.problems;
    report->problemCount = scan.problemCount;
    report->refused = scan.problemCount > 0 && !options.skipMalformed;
    co_return !report->refused;
}

} // namespace

QCoro::Task<ImportReport> importFile(
    Firestore firestore, ImportOptions options, std::shared_ptr<TransferControl> control)
{
    ImportReport report;
    report.dryRun = options.dryRun;
    const QString collectionPath = firestore.collection(options.targetCollection).path();
    auto scanning = scanInto(&report, options);
    if (!co_await scanning) co_return report;

    const QString path = options.filePath;
    auto reader = std::make_shared<ImportReader>(path, options.timestampsFromText);
    QString error;
    if (!reader->open(&error))
        throw std::runtime_error(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), error).toStdString());
    const int size = std::clamp(options.commitSize, 1, 500);
    // Each chunk is read on a worker thread while the commit before it is
    // on its way; the reader is only ever used by one thread at a time.
    std::function<std::vector<ImportDocument>()> readChunk = [reader, size] { return reader->next(size); };
    std::optional<QCoro::Task<std::vector<ImportDocument>>> reading;
    reading.emplace(async::runOn(QThreadPool::globalInstance(), readChunk));
    qint64 position = 0;
    int commitNumber = 0;
    while (reading) {
        QCoro::Task<std::vector<ImportDocument>> pending = std::move(*reading);
        reading.reset();
        std::vector<ImportDocument> chunk = co_await pending;
        if (chunk.empty()) break;
        if (!reader->atEnd()) reading.emplace(async::runOn(QThreadPool::globalInstance(), readChunk));
        if (control->cancelled()) {
            report.cancelled = true;
            break;
        }
        std::vector<QString> paths;
        paths.reserve(chunk.size());
        for (const ImportDocument& document : chunk) paths.push_back(collectionPath + QLatin1Char('/') + document.path);
        const qint64 first = position + 1;
        position += qint64(chunk.size());
        ++commitNumber;

        auto committing = commitChunk(firestore, std::move(chunk), paths, options.policy, options.dryRun);
        const ChunkOutcome outcome = co_await committing;
        if (options.policy == ExistingDocumentPolicy::stop && !outcome.existing.empty()) {
            const auto stopped = std::find_if(
                paths.begin(), paths.end(), [&outcome](const QString& p) { return outcome.existing.count(p) > 0; });
            if (stopped != paths.end()) report.stoppedAt = *stopped;
            break;
        }
        if (outcome.failure) {
            report.failed = outcome.count;
            const QLocale english(QLocale::English, QLocale::UnitedStates);
            report.failure = QStringLiteral("Commit %1 (documents %2 to %3) failed: %4")
                                 .arg(QString::number(commitNumber), english.toString(first),
                                     english.toString(position), *outcome.failure);
            break;
        }
        if (!options.dryRun && outcome.count > 0) ++report.commits;
        report.written += outcome.count;
        report.skipped += qint64(outcome.existing.size());
        control->report(report.written, report.skipped);
    }
    // A read still on its way ends before the reader can go.
    if (reading) {
        QCoro::Task<std::vector<ImportDocument>> pending = std::move(*reading);
        reading.reset();
        co_await pending;
    }
    co_return report;
}

} // namespace vantrel
