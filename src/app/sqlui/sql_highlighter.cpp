#include "sqlui/sql_highlighter.h"

#include <QSet>

namespace vantrel {

namespace {
enum BlockState { Normal = 0, InComment = 1, InSingle = 2, InDouble = 3, InBacktick = 4 };
} // namespace

const QStringList& SQLHighlighter::keywords()
{
    static const QStringList words = QStringLiteral(
        "ADD ALL ALTER ANALYZE AND AS ASC AUTO_INCREMENT BEGIN BETWEEN BIGINT BINARY BLOB BY CALL CASCADE CASE "
        "CHANGE CHAR CHARACTER CHECK COLLATE COLUMN COLUMNS COMMIT CONSTRAINT CREATE CROSS CURRENT_DATE "
        "CURRENT_TIMESTAMP DATABASE DATABASES DATE DATETIME DECIMAL DECLARE DEFAULT DELETE DELIMITER DESC DESCRIBE "
        "DISTINCT DOUBLE DROP DUPLICATE ELSE END ENGINE ENUM EXISTS EXPLAIN FALSE FLOAT FOR FOREIGN FROM FULL "
        "FUNCTION GRANT GROUP HAVING IDENTIFIED IF IGNORE IN INDEX INNER INSERT INT INTEGER INTERVAL INTO IS JOIN "
        "JSON KEY KEYS KILL LEFT LIKE LIMIT LOCK LONGTEXT MODIFY NATURAL NOT NULL OFFSET ON OR ORDER OUTER "
        "PRIMARY PROCEDURE RECURSIVE REFERENCES RENAME REPLACE REVOKE RIGHT ROLLBACK SAVEPOINT SCHEMA SELECT SET SHOW "
        "SMALLINT START TABLE TABLES TEMPORARY TEXT THEN TIME TIMESTAMP TINYINT TO TRANSACTION TRIGGER TRUE "
        "TRUNCATE UNION UNIQUE UNLOCK UNSIGNED UPDATE USE USING VALUES VARCHAR VIEW WHEN WHERE WITH")
                                         .split(QLatin1Char(' '));
    return words;
}

SQLHighlighter::SQLHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    keywordFormat.setForeground(QColor(0x1f, 0x4e, 0xb4));
    keywordFormat.setFontWeight(QFont::Bold);
    stringFormat.setForeground(QColor(0xa3, 0x15, 0x15));
    identifierFormat.setForeground(QColor(0x6f, 0x42, 0xc1));
    numberFormat.setForeground(QColor(0x09, 0x86, 0x58));
    commentFormat.setForeground(QColor(0x6a, 0x73, 0x7d));
    commentFormat.setFontItalic(true);
}

void SQLHighlighter::highlightBlock(const QString& text)
{
    static const QSet<QString> words(keywords().cbegin(), keywords().cend());
    qsizetype i = 0;
    int state = previousBlockState() < 0 ? Normal : previousBlockState();
    // Carries on what the line before left open.
    const auto closeOpen = [&](qsizetype from) -> qsizetype {
        if (state == InComment) {
            const qsizetype close = text.indexOf(QLatin1String("*/"), from);
            const qsizetype end = close < 0 ? text.size() : close + 2;
            setFormat(int(from), int(end - from), commentFormat);
            if (close >= 0) state = Normal;
            return end;
        }
        const QChar quote = state == InSingle ? QLatin1Char('\'')
            : state == InDouble               ? QLatin1Char('"')
                                              : QLatin1Char('`');
        qsizetype j = from;
        for (; j < text.size(); ++j) {
            if (quote != QLatin1Char('`') && text[j] == QLatin1Char('\\')) {
                ++j;
            } else if (text[j] == quote) {
                if (j + 1 < text.size() && text[j + 1] == quote) {
                    ++j;
                } else {
                    state = Normal;
                    ++j;
                    break;
                }
            }
        }
        setFormat(int(from), int(std::min(j, text.size()) - from),
            quote == QLatin1Char('`') ? identifierFormat : stringFormat);
        return std::min(j, text.size());
    };
    if (state != Normal) i = closeOpen(0);
    while (i < text.size()) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == QLatin1Char('#')
            || (c == QLatin1Char('-') && next == QLatin1Char('-') && (i + 2 >= text.size() || text[i + 2].isSpace()))) {
            setFormat(int(i), int(text.size() - i), commentFormat);
            break;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            state = InComment;
            setFormat(int(i), 2, commentFormat);
            i = closeOpen(i + 2);
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            state = c == QLatin1Char('\'') ? InSingle : c == QLatin1Char('"') ? InDouble : InBacktick;
            const qsizetype from = i;
            i = closeOpen(i + 1);
            setFormat(int(from), 1, c == QLatin1Char('`') ? identifierFormat : stringFormat);
            continue;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype end = i;
            while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == QLatin1Char('_'))) ++end;
            if (words.contains(text.mid(i, end - i).toUpper())) setFormat(int(i), int(end - i), keywordFormat);
            i = end;
            continue;
        }
        if (c.isDigit()) {
            qsizetype end = i;
            while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == QLatin1Char('.'))) ++end;
            setFormat(int(i), int(end - i), numberFormat);
            i = end;
            continue;
        }
        ++i;
    }
    setCurrentBlockState(state);
}

} // namespace vantrel
