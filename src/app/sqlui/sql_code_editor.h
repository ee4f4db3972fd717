#pragma once
// The text editor of a SQL console: monospace, line numbers in a margin, MySQL
// colours, completions of keywords and of the database's table and column
// names (Ctrl+Space, or after two letters of a word), undo/redo and find.
#include <QPlainTextEdit>
#include <QStringList>
#include <map>

class QCompleter;
class QStringListModel;

namespace vantrel {

class SQLHighlighter;

class SQLCodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SQLCodeEditor(QWidget* parent = nullptr);

    // Table name -> its column names, offered with the keywords.
    void setNames(const std::map<QString, QStringList>& names);
    QStringList completions() const;
    QCompleter* completer() const { return completer_; }

    // Selects the next match of `text` after the cursor (from the start when
    // none is left); false when the text holds none.
    bool findNext(const QString& text, bool backwards = false);
    // Marks the characters [start, end) as the failing statement, and the
    // cursor at `errorAt` when given; clearMark() removes the mark.
    void markError(qsizetype start, qsizetype end, std::optional<qsizetype> errorAt);
    void clearMark();
    bool hasMark() const { return !mark_.isEmpty(); }

    int lineNumberAreaWidth() const;

signals:
    // Ctrl+Enter and Ctrl+Shift+Enter typed in the editor.
    void runRequested();
    void runAllRequested();

public:
    void paintLineNumbers(QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateMargin();
    void insertCompletion(const QString& completion);
    QString wordUnderCursor() const;
    void showCompletions(bool forced);

    QWidget* lineNumbers_;
    SQLHighlighter* highlighter_;
    QCompleter* completer_;
    QStringListModel* completionModel_;
    QList<QTextEdit::ExtraSelection> mark_;
};

} // namespace vantrel
