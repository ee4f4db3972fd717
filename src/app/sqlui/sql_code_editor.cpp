#include "sqlui/sql_code_editor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>

#include "sqlui/sql_highlighter.h"

namespace vantrel {

namespace {
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(SQLCodeEditor* editor) : QWidget(editor), editor_(editor)
    {
        setObjectName(QStringLiteral("sqlLineNumbers"));
    }
    QSize sizeHint() const override { return {editor_->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->paintLineNumbers(event); }

private:
    SQLCodeEditor* editor_;
};
} // namespace

SQLCodeEditor::SQLCodeEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("sqlConsoleEditor"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    setPlaceholderText(QStringLiteral("Type SQL here. Ctrl+Enter runs the statement under the cursor, "
                                      "Ctrl+Shift+Enter runs the selection or all of it."));
    highlighter_ = new SQLHighlighter(document());

    lineNumbers_ = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &SQLCodeEditor::updateMargin);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy) {
            lineNumbers_->scroll(0, dy);
        } else {
            lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
        }
    });
    updateMargin();

    completionModel_ = new QStringListModel(SQLHighlighter::keywords(), this);
    completer_ = new QCompleter(completionModel_, this);
    completer_->setWidget(this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->popup()->setObjectName(QStringLiteral("sqlCompletions"));
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &SQLCodeEditor::insertCompletion);
    // Editing changes what the mark stood for.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if ((removed || added) && !mark_.isEmpty()) clearMark();
    });
}

void SQLCodeEditor::setNames(const std::map<QString, QStringList>& names)
{
    QStringList words = SQLHighlighter::keywords();
    for (const auto& [table, columns] : names) {
        words << table;
        for (const QString& column : columns)
            if (!words.contains(column)) words << column;
    }
    words.removeDuplicates();
    words.sort(Qt::CaseInsensitive);
    completionModel_->setStringList(words);
}

QStringList SQLCodeEditor::completions() const
{
    return completionModel_->stringList();
}

int SQLCodeEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    for (int max = std::max(1, blockCount()); max >= 10; max /= 10) ++digits;
    return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

void SQLCodeEditor::updateMargin()
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void SQLCodeEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    lineNumbers_->setGeometry(QRect(r.left(), r.top(), lineNumberAreaWidth(), r.height()));
}

void SQLCodeEditor::paintLineNumbers(QPaintEvent* event)
{
    QPainter painter(lineNumbers_);
    painter.fillRect(event->rect(), QColor(0xf3, 0xf4, 0xf6));
    painter.setPen(QColor(0x8a, 0x91, 0x99));
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.drawText(0, top, lineNumbers_->width() - 6, fontMetrics().height(), Qt::AlignRight,
                QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

QString SQLCodeEditor::wordUnderCursor() const
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::StartOfWord, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

void SQLCodeEditor::insertCompletion(const QString& completion)
{
    QTextCursor cursor = textCursor();
    const int typed = int(completer_->completionPrefix().size());
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, typed);
    cursor.insertText(completion);
    setTextCursor(cursor);
}

void SQLCodeEditor::showCompletions(bool forced)
{
    const QString prefix = wordUnderCursor();
    if (!forced && prefix.size() < 2) {
        completer_->popup()->hide();
        return;
    }
    if (prefix != completer_->completionPrefix()) {
        completer_->setCompletionPrefix(prefix);
        completer_->popup()->setCurrentIndex(completer_->completionModel()->index(0, 0));
    }
    if (completer_->completionCount() == 0) {
        completer_->popup()->hide();
        return;
    }
    QRect r = cursorRect();
    r.setWidth(
        completer_->popup()->sizeHintForColumn(0) + completer_->popup()->verticalScrollBar()->sizeHint().width());
    completer_->complete(r);
}

void SQLCodeEditor::keyPressEvent(QKeyEvent* event)
{
    if (completer_->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (!(event->modifiers() & Qt::ControlModifier)) {
                event->ignore();
                return;
            }
            completer_->popup()->hide();
            break;
        default:
            break;
        }
    }
    // Ctrl+Enter runs; it is not a line break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & Qt::ControlModifier)) {
        if (event->modifiers() & Qt::ShiftModifier) {
            emit runAllRequested();
        } else {
            emit runRequested();
        }
        return;
    }
    const bool forced = event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier);
    if (!forced) QPlainTextEdit::keyPressEvent(event);
    const QString typed = event->text();
    if (forced || (!typed.isEmpty() && (typed.front().isLetterOrNumber() || typed.front() == QLatin1Char('_')))) {
        showCompletions(forced);
    } else if (completer_->popup()->isVisible()) {
        completer_->popup()->hide();
    }
}

bool SQLCodeEditor::findNext(const QString& text, bool backwards)
{
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (find(text, flags)) return true;
    QTextCursor wrap = textCursor();
    wrap.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    setTextCursor(wrap);
    return find(text, flags);
}

void SQLCodeEditor::markError(qsizetype start, qsizetype end, std::optional<qsizetype> errorAt)
{
    QTextEdit::ExtraSelection statement;
    statement.format.setBackground(QColor(0xfd, 0xe2, 0xe1));
    statement.cursor = QTextCursor(document());
    statement.cursor.setPosition(int(start));
    statement.cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    mark_ = {statement};
    if (errorAt) {
        QTextEdit::ExtraSelection at;
        at.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        at.format.setUnderlineColor(Qt::red);
        at.format.setBackground(QColor(0xf8, 0xb4, 0xb1));
        at.cursor = QTextCursor(document());
        at.cursor.setPosition(int(*errorAt));
        at.cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        if (!at.cursor.hasSelection()) at.cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor);
        mark_.append(at);
        QTextCursor cursor = textCursor();
        cursor.setPosition(int(*errorAt));
        setTextCursor(cursor);
    }
    setExtraSelections(mark_);
}

void SQLCodeEditor::clearMark()
{
    mark_.clear();
    setExtraSelections(mark_);
}

} // namespace vantrel
