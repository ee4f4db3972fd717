#pragma once
// The import of documents into a collection from a file:
// - JSON Lines in the export's form: one {"name", "fields", ...} a line, the
//   typed values written as they are (lossless); the documents keep their
//   paths below the collection of the first line, sub-collections included;
// - a JSON array of plain objects: types inferred (integers, doubles,
//   booleans, null, texts, arrays, maps; RFC 3339 texts become timestamps
//   only when asked). A member "__id__" gives the document id (Firestore
//   reserves such names, so no field is lost); otherwise the id is derived
//   from the file's content and the object's place in it, so that importing
//   the same file again finds the same documents instead of adding copies.
//
// The whole file is checked first (on a worker thread): nothing is written
// for a file with malformed lines unless the user chose to skip them. Then
// the documents are read again in commits of at most 500 writes; each
// commit first asks which of its documents exist, for the policy on
// existing ids. A failed commit ends the import; the commits before it stay.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/firestore/firestore.h"
#include "firestore_model/transfer_control.h"

namespace vantrel {

enum class ExistingDocumentPolicy { skip, overwrite, stop };

struct ImportOptions {
    QString filePath;
    QString targetCollection; // a collection path of the database
    ExistingDocumentPolicy policy = ExistingDocumentPolicy::skip;
    bool dryRun = false;
    bool skipMalformed = false;
    bool timestampsFromText = false;
    int commitSize = 500;
};

// A line (or an element of a JSON array) that cannot be imported.
struct ImportProblem {
    qint64 line = 0; // 1-based line of a JSON Lines file, or element of an array
    bool arrayElement = false;
    QString message;
    // "Line 3: ..." / "Item 3: ..."
    QString text() const;
};

struct ImportDocument {
    QString path; // below the target collection: "id", or "id/sub/id2" for a sub-collection
    nlohmann::ordered_json fields; // typed values
};

// Reads the documents of a file one chunk at a time.
class ImportReader {
public:
    ImportReader(QString filePath, bool timestampsFromText);
    ~ImportReader();

    // False (with `error` set) when the file cannot be read at all.
    bool open(QString* error);
    // Up to `max` well-formed documents; malformed ones are left out and
    // counted in problems().
    std::vector<ImportDocument> next(int max);
    bool atEnd() const;

    bool isJsonArray() const { return array_.has_value(); }
    // The first problems (at most kProblemsKept) and how many there were.
    const std::vector<ImportProblem>& problems() const { return problems_; }
    qint64 problemCount() const { return problemCount_; }
    qint64 documentsRead() const { return documentsRead_; }

    static constexpr int kProblemsKept = 100;

private:
    std::optional<ImportDocument> lineDocument(const QByteArray& line, qint64 number);
    std::optional<ImportDocument> arrayDocument(nlohmann::ordered_json& object, qint64 number);
    void problem(qint64 number, bool arrayElement, const QString& message);

    QString filePath_;
    bool timestampsFromText_;
    QFile file_;
    qint64 lineNumber_ = 0;
    std::optional<nlohmann::ordered_json> array_;
    size_t arrayIndex_ = 0;
    QByteArray contentHash_;
    std::optional<QString> root_; // the collection of the first line, below the documents root
    std::vector<ImportProblem> problems_;
    qint64 problemCount_ = 0;
    qint64 documentsRead_ = 0;
};

// The whole file checked: its documents and problems. Blocking; run it on a
// worker thread.
struct ImportScan {
    qint64 documents = 0;
    std::vector<ImportProblem> problems;
    qint64 problemCount = 0;
    std::optional<QString> unreadable; // why the file could not be read
};
ImportScan scanImportFile(const QString& filePath, bool timestampsFromText);

struct ImportReport {
    bool dryRun = false;
    qint64 documents = 0; // well-formed documents in the file
    qint64 written = 0; // (dry run: would be written)
    qint64 skipped = 0; // existing ids left alone (dry run: would be)
    qint64 failed = 0; // the writes of the failed commit
    int commits = 0; // commits that succeeded
    std::vector<ImportProblem> problems;
    qint64 problemCount = 0;
    bool refused = false; // malformed lines and no leave to skip them: nothing written
    std::optional<QString> failure; // the failed commit, named, with the reason
    std::optional<QString> stoppedAt; // the existing document that stopped the import
    bool cancelled = false;
};

// The typed value of a plain JSON value (what an array import infers);
// an error text in `problem` when it cannot be stored.
std::optional<nlohmann::ordered_json> inferValue(const nlohmann::ordered_json& value, bool timestampsFromText,
    QString* problem, int depth = 1, bool inArray = false);

// Runs the import; reports progress (documents written, skipped) on
// `control` after each commit and stops between commits when cancelled.
QCoro::Task<ImportReport> importFile(
    Firestore firestore, ImportOptions options, std::shared_ptr<TransferControl> control);

} // namespace vantrel
