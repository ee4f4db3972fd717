#pragma once
// Reading the text of a SQL console: where its statements begin and end, which
// of them ask before they run, and how a statement is written down without
// the passwords typed in it.
#include <QString>
#include <optional>
#include <vector>

namespace vantrel {

// One statement of a text: its characters [start, end) in the text, without
// the delimiter that ends it and without the blanks around it.
struct SQLStatementSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

// The statements of `text`, split on the delimiter (`;` unless a DELIMITER
// line changes it) where it stands outside quotes ('', "", ``), comments
// (-- , #, /* */) and escapes. DELIMITER lines are the client's, not
// statements, and empty statements are left out. An unclosed quote or
// comment runs to the end of the text.
std::vector<SQLStatementSpan> splitSQLStatements(const QString& text);

// The statement under the cursor at `position`: the one it is in, else the
// one it follows on the same stretch (after its delimiter), else the next.
std::optional<SQLStatementSpan> sqlStatementAt(const QString& text, qsizetype position);

// The question to ask before running `statement`: an UPDATE or DELETE with no
// WHERE ("This changes every row of X"), a DROP or a TRUNCATE. None for
// anything else.
std::optional<QString> sqlRiskQuestion(const QString& statement);

// Whether `statement` only reads (SELECT, SHOW, DESCRIBE, EXPLAIN, TABLE,
// VALUES or WITH, with nothing in it that writes, locks or stores a result),
// so that running it a second time changes nothing.
bool sqlOnlyReads(const QString& statement);

// `statement` with the passwords typed in it (IDENTIFIED BY '…',
// PASSWORD('…'), SET PASSWORD … = '…', MASTER_PASSWORD = '…') replaced by
// '****', for the log and the history. Read as words: a string or comment
// that merely holds such words is kept as it is.
QString maskSQLSecrets(const QString& statement);

} // namespace vantrel
