#include "sql/sql_statement_splitter.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace vantrel {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Skips a quoted text from `i` (on the opening quote); gives the index after
// its closing quote, or the text's end when it is never closed.
qsizetype skipQuoted(const QString& text, qsizetype i)
{
    const QChar quote = text[i];
    const bool escapes = quote != QLatin1Char('`');
    for (++i; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escapes && c == QLatin1Char('\\')) {
            ++i;
        } else if (c == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                ++i;
            } else {
                return i + 1;
            }
        }
    }
    return text.size();
}

qsizetype skipToLineEnd(const QString& text, qsizetype i)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
    return end < 0 ? text.size() : end;
}

// The comment starting at `i`, if one does: the index after it, else -1.
qsizetype commentEnd(const QString& text, qsizetype i)
{
    const QChar c = text[i];
    const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
    if (c == QLatin1Char('#')) return skipToLineEnd(text, i);
    if (c == QLatin1Char('-') && next == QLatin1Char('-') && (i + 2 >= text.size() || isBlank(text[i + 2])))
        return skipToLineEnd(text, i);
    if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
        const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
        return close < 0 ? text.size() : close + 2;
    }
    return -1;
}

// A DELIMITER command at `i`: the new delimiter and the index of its line's end.
std::optional<std::pair<QString, qsizetype>> delimiterCommand(const QString& text, qsizetype i)
{
    static const QLatin1String word("DELIMITER");
    if (text.size() - i <= word.size() || QStringView(text).mid(i, word.size()).compare(word, Qt::CaseInsensitive) != 0
        || !isBlank(text[i + word.size()]) || text[i + word.size()] == QLatin1Char('\n'))
        return std::nullopt;
    const qsizetype lineEnd = skipToLineEnd(text, i);
    const QString rest = text.mid(i + word.size(), lineEnd - i - word.size()).trimmed();
    const QString delimiter = rest.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    if (delimiter.isEmpty()) return std::nullopt;
    return std::make_pair(delimiter, lineEnd);
}

// The statement's words outside strings and comments, upper-cased, with the
// depth of parentheses each stands at; quoted identifiers keep their quotes.
struct Word {
    QString text; // upper-cased for keywords; as typed for quoted names
    QString typed;
    int depth = 0;
    qsizetype start = 0; // where it stands in the statement
};

std::vector<Word> wordsOf(const QString& statement)
{
    std::vector<Word> words;
    int depth = 0;
    qsizetype i = 0;
    while (i < statement.size()) {
        const QChar c = statement[i];
        const qsizetype comment = commentEnd(statement, i);
        if (comment >= 0) {
            i = comment;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = skipQuoted(statement, i);
            words.push_back({QStringLiteral("'"), statement.mid(i, end - i), depth, i});
            i = end;
        } else if (c == QLatin1Char('`')) {
            const qsizetype end = skipQuoted(statement, i);
            const QString typed = statement.mid(i, end - i);
            words.push_back({typed, typed, depth, i});
            i = end;
        } else if (c == QLatin1Char('(')) {
            ++depth;
            ++i;
        } else if (c == QLatin1Char(')')) {
            --depth;
            ++i;
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
            qsizetype end = i;
            while (end < statement.size()
                && (statement[end].isLetterOrNumber() || statement[end] == QLatin1Char('_')
                    || statement[end] == QLatin1Char('$')))
                ++end;
            const QString typed = statement.mid(i, end - i);
            words.push_back({typed.toUpper(), typed, depth, i});
            i = end;
        } else {
            if (!isBlank(c)) words.push_back({QString(c), QString(c), depth, i});
            ++i;
        }
    }
    return words;
}

// The name written from word `from` on: identifiers joined by dots.
QString nameAt(const std::vector<Word>& words, size_t from)
{
    QString name;
    for (size_t i = from; i < words.size(); ++i) {
        const Word& w = words[i];
        const bool dot = w.text == QLatin1String(".");
        if (!dot && !name.isEmpty() && !name.endsWith(QLatin1Char('.'))) break;
        if (!dot
            && !(w.text.front().isLetterOrNumber() || w.text.front() == QLatin1Char('_')
                || w.text.front() == QLatin1Char('`') || w.text.front() == QLatin1Char('$')))
            break;
        name += w.typed;
    }
    return name;
}

bool hasTopLevel(const std::vector<Word>& words, QLatin1String keyword)
{
    for (const Word& w : words)
        if (w.depth == 0 && w.text == keyword) return true;
    return false;
}

} // namespace

std::vector<SQLStatementSpan> splitSQLStatements(const QString& text)
{
    std::vector<SQLStatementSpan> statements;
    QString delimiter = QStringLiteral(";");
    qsizetype start = -1; // first character of code of the statement
    qsizetype lastCode = -1; // after its last character of code
    const auto finish = [&] {
        if (start >= 0) statements.push_back({start, lastCode, text.mid(start, lastCode - start)});
        start = -1;
        lastCode = -1;
    };
    qsizetype leading = -1; // a comment before the statement's code belongs to it
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (start < 0) {
            if (auto command = delimiterCommand(text, i)) {
                delimiter = command->first;
                i = command->second;
                leading = -1;
                continue;
            }
        }
        if (text.mid(i, delimiter.size()) == delimiter) {
            finish();
            leading = -1;
            i += delimiter.size();
            continue;
        }
        const qsizetype comment = commentEnd(text, i);
        if (comment >= 0) {
            if (start < 0 && leading < 0) leading = i;
            if (start >= 0) lastCode = comment;
            i = comment;
            continue;
        }
        if (start < 0) start = leading >= 0 ? leading : i;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            i = skipQuoted(text, i);
        } else {
            ++i;
        }
        lastCode = i;
    }
    finish();
    return statements;
}

std::optional<SQLStatementSpan> sqlStatementAt(const QString& text, qsizetype position)
{
    const std::vector<SQLStatementSpan> statements = splitSQLStatements(text);
    if (statements.empty()) return std::nullopt;
    const SQLStatementSpan* before = nullptr;
    for (const SQLStatementSpan& s : statements) {
        if (position >= s.start && position <= s.end) return s;
        if (s.end < position) before = &s;
    }
    // After a statement on its line (past its delimiter) the cursor still means it.
    if (before && !text.mid(before->end, position - before->end).contains(QLatin1Char('\n'))) return *before;
    for (const SQLStatementSpan& s : statements)
        if (s.start > position) return s;
    return before ? std::optional<SQLStatementSpan>(*before) : std::nullopt;
}

std::optional<QString> sqlRiskQuestion(const QString& statement)
{
    const std::vector<Word> words = wordsOf(statement);
    if (words.empty()) return std::nullopt;
    const QString& head = words.front().text;
    if (head == QLatin1String("DROP")) {
        size_t i = 1;
        if (i < words.size() && words[i].text == QLatin1String("TEMPORARY")) ++i;
        const QString kind = i < words.size() ? words[i].typed.toLower() : QString();
        ++i;
        if (i + 1 < words.size() && words[i].text == QLatin1String("IF")
            && words[i + 1].text == QLatin1String("EXISTS"))
            i += 2;
        return QStringLiteral("This drops %1 %2. It cannot be undone.").arg(kind, nameAt(words, i));
    }
    if (head == QLatin1String("TRUNCATE")) {
        const size_t at = words.size() > 1 && words[1].text == QLatin1String("TABLE") ? 2 : 1;
        return QStringLiteral("This removes every row of %1").arg(nameAt(words, at));
    }
    if (head != QLatin1String("UPDATE") && head != QLatin1String("DELETE")) return std::nullopt;
    if (hasTopLevel(words, QLatin1String("WHERE"))) return std::nullopt;
    size_t at = 1;
    static const QStringList modifiers{
        QStringLiteral("LOW_PRIORITY"), QStringLiteral("QUICK"), QStringLiteral("IGNORE"), QStringLiteral("FROM")};
    while (at < words.size() && modifiers.contains(words[at].text)) ++at;
    return QStringLiteral("This changes every row of %1").arg(nameAt(words, at));
}

bool sqlOnlyReads(const QString& statement)
{
    const std::vector<Word> words = wordsOf(statement);
    if (words.empty()) return false;
    static const QStringList readers{QStringLiteral("SELECT"), QStringLiteral("SHOW"), QStringLiteral("DESCRIBE"),
        QStringLiteral("DESC"), QStringLiteral("EXPLAIN"), QStringLiteral("TABLE"), QStringLiteral("VALUES"),
        QStringLiteral("WITH")};
    // Anything that writes, locks or stores, wherever it stands.
    static const QStringList writers{QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE"),
        QStringLiteral("REPLACE"), QStringLiteral("INTO"), QStringLiteral("CALL"), QStringLiteral("SET"),
        QStringLiteral("LOCK")};
    if (!readers.contains(words.front().text)) return false;
    for (const Word& w : words)
        if (writers.contains(w.text)) return false;
    return true;
}

QString maskSQLSecrets(const QString& statement)
{
    // Read as words, so that only a text that is a password of the statement
    // is masked: words inside a string or a comment are no clause, and a
    // masked string is replaced whole, quotes and all.
    const std::vector<Word> words = wordsOf(statement);
    auto isText = [&words](size_t i) { return i < words.size() && words[i].text == QLatin1String("'"); };
    auto is = [&words](size_t i, QLatin1String keyword) { return i < words.size() && words[i].text == keyword; };
    std::vector<size_t> secrets;
    for (size_t i = 0; i < words.size(); ++i) {
        if (is(i, QLatin1String("IDENTIFIED"))) {
            // IDENTIFIED [WITH|VIA plugin] BY|AS|USING [PASSWORD] 'secret'
            size_t at = i + 1;
            if (is(at, QLatin1String("WITH")) || is(at, QLatin1String("VIA"))) at += 2;
            if (!(is(at, QLatin1String("BY")) || is(at, QLatin1String("AS")) || is(at, QLatin1String("USING"))))
                continue;
            ++at;
            if (is(at, QLatin1String("PASSWORD"))) ++at;
            if (isText(at)) secrets.push_back(at);
        } else if (is(i, QLatin1String("PASSWORD")) || is(i, QLatin1String("MASTER_PASSWORD"))) {
            // PASSWORD('secret'), SET PASSWORD [FOR user] = 'secret', MASTER_PASSWORD = 'secret'
            size_t at = i + 1;
            if (isText(at) && words[at].depth > words[i].depth) {
                secrets.push_back(at);
                continue;
            }
            const bool set = i > 0 && is(i - 1, QLatin1String("SET"));
            if (!set && !is(i, QLatin1String("MASTER_PASSWORD"))) continue;
            while (at < words.size() && !is(at, QLatin1String("=")) && !is(at, QLatin1String(","))) ++at;
            if (is(at, QLatin1String("=")) && isText(at + 1)) secrets.push_back(at + 1);
        }
    }
    // One text can be found by two rules (IDENTIFIED BY PASSWORD('…')).
    std::sort(secrets.begin(), secrets.end());
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    QString masked = statement;
    for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
        const Word& secret = words[*it];
        masked.replace(secret.start, secret.typed.size(), QStringLiteral("'****'"));
    }
    return masked;
}

} // namespace vantrel
