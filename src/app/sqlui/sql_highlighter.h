#pragma once
// MySQL colours for a console's editor: keywords, strings, identifiers in
// backticks, numbers and comments (a /* */ comment may span lines).
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace vantrel {

class SQLHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit SQLHighlighter(QTextDocument* document);

    // The words coloured as keywords (upper case), also offered as completions.
    static const QStringList& keywords();

    QTextCharFormat keywordFormat;
    QTextCharFormat stringFormat;
    QTextCharFormat identifierFormat;
    QTextCharFormat numberFormat;
    QTextCharFormat commentFormat;

protected:
    void highlightBlock(const QString& text) override;
};

} // namespace vantrel
