#include "sqlui/sql_document_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "sql/sql_helper.h"
#include "sqlui/sql_delete_notice.h"
#include "ui/delete_confirmation.h"
#include "sqlui/sql_input_field.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

// Types whose empty value is an empty text; any other type (numbers, dates,
// JSON) has no empty value, and an emptied input of a nullable column means NULL.
bool holdsText(const SQLColumn& column)
{
    static const QStringList textTypes{QStringLiteral("char"), QStringLiteral("varchar"), QStringLiteral("tinytext"),
        QStringLiteral("text"), QStringLiteral("mediumtext"), QStringLiteral("longtext"), QStringLiteral("binary"),
        QStringLiteral("varbinary"), QStringLiteral("tinyblob"), QStringLiteral("blob"), QStringLiteral("mediumblob"),
        QStringLiteral("longblob"), QStringLiteral("enum"), QStringLiteral("set")};
    return textTypes.contains(column.dataType.toLower());
}

// The table's columns and the row's values (the columns' defaults for a new
// row). The helper stays alive until the server has answered.
struct LoadedRow {
    QList<SQLColumn> columns;
    SQLValues values;
    // The columns that tell the row apart, and why it cannot be changed when none do.
    QStringList rowKey;
    std::optional<QString> readOnly;
    // The row as read, for an existing row.
    std::optional<SQLRow> row;
};

QCoro::Task<LoadedRow> readRow(
    std::shared_ptr<SQLHelper> helper, QString table, bool existing, SQLRowKey key, async::CancelToken cancel)
{
    LoadedRow loaded;
    auto fetchingStructure = helper->fetchTableStructure(table, cancel);
    const SQLTableStructure structure = co_await fetchingStructure;
    loaded.columns = structure.columns;
    loaded.rowKey = structure.rowKey;
    loaded.readOnly = structure.readOnlyReason();
    if (!existing) {
        for (const SQLColumn& column : loaded.columns)
            loaded.values.emplace_back(column.name, SQLValue(column.defaultValue));
    } else {
        auto fetchingRow = helper->fetchRowDetails(key, table, cancel);
        const SQLRow row = co_await fetchingRow;
        const QStringList& names = row.columnNames();
        for (int i = 0; i < names.size(); ++i) loaded.values.emplace_back(names[i], row.typedAt(i));
        loaded.row = row;
    }
    co_return loaded;
}

// An error to show in the view, or success with what the server stored.
QCoro::Task<SQLWriteResult> saveRow(
    std::shared_ptr<SQLHelper> helper, SQLValues data, QString table, SQLRowKey key, bool newRow, SQLValues expected)
{
    SQLWriteResult result;
    try {
        if (newRow) {
            auto inserting = helper->insertRowReporting(data, table);
            result = co_await inserting;
        } else {
            auto updating = helper->updateRowReporting(data, table, key, expected);
            result = co_await updating;
        }
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        result.error = failure.message;
        result.failedAs = failure.kind;
    }
    co_return result;
}

QCoro::Task<SQLDeleteResult> deleteRowOf(std::shared_ptr<SQLHelper> helper, SQLRowKey key, QString table)
{
    auto deleting = helper->deleteRowReporting(key, table);
    co_return co_await deleting;
}

QWidget* busyIndicator(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* bar = new QProgressBar(page);
    bar->setObjectName(QStringLiteral("loadingIndicator"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 6);
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace

SQLDocumentView::SQLDocumentView(std::shared_ptr<SQLHelper> helper, RefColumn ref, std::optional<QString> keyValue,
    std::optional<SQLRowKey> rowKey, QWidget* parent)
    : QWidget(parent), helper_(std::move(helper)), ref_(std::move(ref)), keyValue_(std::move(keyValue))
{
    setObjectName(QStringLiteral("sqlDocumentView"));
    if (rowKey && !rowKey->empty()) {
        rowKey_ = *rowKey;
    } else if (keyValue_) {
        rowKey_ = SQLRowKey{{ref_.columnName, *keyValue_}};
    }
    stack_ = new QStackedLayout(this);
    busyPage_ = busyIndicator(this);
    stack_->addWidget(busyPage_);
    // The view itself holds focus when the panel opens, so that its keys work
    // before any input is clicked.
    setFocusPolicy(Qt::ClickFocus);
    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &SQLDocumentView::saveChanges);
    loadData();
}

SQLDocumentView::~SQLDocumentView() = default;

SQLValue SQLDocumentView::valueIn(const SQLValues& map, const QString& column)
{
    for (const auto& [name, value] : map) {
        if (name == column) return value;
    }
    return SQLValue();
}

bool SQLDocumentView::anyChanges() const
{
    for (const auto& [name, value] : changesSetRow_) {
        if (valueIn(values_, name) != value) return true;
    }
    return false;
}

SQLValues SQLDocumentView::dataToSave() const
{
    SQLValues data;
    for (const auto& [name, value] : changesSetRow_) {
        if (valueIn(values_, name) == value) continue;
        // Set to NULL with the column's toggle.
        if (value.isNull()) {
            data.emplace_back(name, SQLValue());
            continue;
        }
        if (value.raw().isEmpty() && value.kind() != SQLValueKind::BYTES) {
            const auto column = std::find_if(
                sqlColumns_.begin(), sqlColumns_.end(), [&](const SQLColumn& c) { return c.name == name; });
            if (column != sqlColumns_.end() && !column->notNull && !holdsText(*column)) {
                data.emplace_back(name, SQLValue());
                continue;
            }
        }
        data.emplace_back(name, value);
    }
    return data;
}

void SQLDocumentView::setChangedValue(const QString& column, const SQLValue& value)
{
    bool found = false;
    for (auto& [name, current] : changesSetRow_) {
        if (name == column) {
            current = value;
            found = true;
        }
    }
    if (!found) changesSetRow_.emplace_back(column, value);
    updateFooter();
}

void SQLDocumentView::setLoading()
{
    loading_ = true;
    errorMessage_.reset();
    redraw();
}

void SQLDocumentView::loadData()
{
    setLoading();
    const bool existing = keyValue_.has_value();
    // A read asked for again ("Reload row", "Retry") replaces the one before;
    // closing the editor drops the one waiting.
    runScreenTask(
        read_, this,
        [helper = helper_, table = ref_.tableName, existing, key = rowKey_](async::CancelToken cancel) {
            return readRow(helper, table, existing, key, std::move(cancel));
        },
        [this, existing](LoadedRow loaded) {
            loadError_.reset();
            sqlColumns_ = loaded.columns;
            values_ = loaded.values;
            changesSetRow_ = loaded.values;
            readOnlyReason_ = existing ? loaded.readOnly : std::nullopt;
            loaded_ = true;
            if (existing && !loaded.rowKey.isEmpty()) {
                // From now on the row is addressed by all of the columns that tell it apart.
                SQLRowKey whole;
                for (const QString& name : loaded.rowKey) {
                    const SQLColumn* column = nullptr;
                    for (const SQLColumn& c : loaded.columns)
                        if (c.name == name) column = &c;
                    if (!column) {
                        whole.clear();
                        break;
                    }
                    const SQLColumn& col = *column;
                    const std::optional<QString> value = valueIn(loaded.values, col.name).text();
                    if (!value) {
                        whole.clear();
                        break;
                    }
                    whole.emplace_back(col.name, *value);
                }
                if (!whole.empty()) rowKey_ = whole;
            }
            finishLoading();
            if (loaded.row && savedFrom_) emit rowStored(*std::exchange(savedFrom_, std::nullopt), *loaded.row);
        },
        {.onError = [this](const QString& message) {
            loadError_ = message;
            // The row could not be read back: the table reads it again.
            if (std::exchange(savedFrom_, std::nullopt)) emit rowsChanged();
            finishLoading();
        }});
}

void SQLDocumentView::finishLoading()
{
    loading_ = false;
    ++fieldKey_;
    redraw();
}

void SQLDocumentView::saveChanges()
{
    if (loading_ || readOnlyReason_ || !anyChanges()) return;
    const SQLValues data = dataToSave();
    // The row must still hold what these columns were edited from.
    SQLValues expected;
    if (!isNewRow())
        for (const auto& [name, value] : data) expected.emplace_back(name, valueIn(values_, name));
    setLoading();
    auto saving = saveRow(helper_, data, ref_.tableName, rowKey_, isNewRow(), expected);
    runScreenTask(this, std::move(saving), [this, data](SQLWriteResult saved) {
        loading_ = false;
        changedElsewhere_ = saved.changedElsewhere;
        const std::optional<QString> result = saved.error;
        if (saved.notice) showSuccess(this, *saved.notice);
        if (result) {
            // Every value typed stays in the form, so saving again sends them.
            const bool noAnswer
                = saved.failedAs == Failure::Kind::noAnswer || saved.failedAs == Failure::Kind::outcomeUnknown;
            errorMessage_ = noAnswer ? *result + tr(" Check the server or your network, then save again.") : *result;
            redraw();
            return;
        }
        const bool added = isNewRow();
        if (!added) savedFrom_ = rowKey_;
        // A changed key column moves the row: read it back under its new key.
        for (auto& [column, value] : rowKey_) {
            for (const auto& [name, saved] : data) {
                if (name == column && !saved.isNull()) value = *saved.text();
            }
        }
        if (keyValue_) {
            for (const auto& [name, saved] : data) {
                if (name == ref_.columnName && !saved.isNull()) keyValue_ = *saved.text();
            }
        }
        // A new row is read with the table; a changed one is read back
        // here and put in its place there.
        if (added) emit rowsChanged();
        loadData();
    });
}

void SQLDocumentView::resetChanges()
{
    changesSetRow_ = values_;
    ++fieldKey_;
    redraw();
}

void SQLDocumentView::confirmDelete()
{
    if (loading_ || isNewRow() || readOnlyReason_) return;
    // The same question as the grid's delete button asks.
    const DeleteConfirmation confirmation = deleteConfirmation({QStringLiteral("confirmDeleteDialog"),
        QStringLiteral("cancelDeleteButton"), QStringLiteral("confirmDeleteButton")});
    QWidget* dialog = confirmation.dialog;
    connect(confirmation.confirm, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    connect(confirmation.confirm, &QPushButton::clicked, this, &SQLDocumentView::deleteDocument);
    showCenteredDialog(this, confirmation.dialog);
}

void SQLDocumentView::deleteDocument()
{
    if (loading_ || isNewRow() || readOnlyReason_) return;
    setLoading();
    auto deleting = deleteRowOf(helper_, rowKey_, ref_.tableName);
    const auto failed = [this](const SQLDeleteResult& result) {
        loading_ = false;
        redraw();
        showError(this, deleteFailedNotice(result));
        // Someone else removed the row: there is nothing left to edit, and
        // the table is read again without it.
        if (rowWasAlreadyGone(result)) {
            emit rowsChanged();
            closeDialog(this);
        }
    };
    runScreenTask(this, std::move(deleting),
        [this, failed](SQLDeleteResult result) {
            if (!result.deleted) {
                failed(result);
                return;
            }
            if (result.notice) showSuccess(this, *result.notice);
            emit rowsChanged();
            closeDialog(this);
        },
        {.onError = [failed](const QString& message) {
            failed(SQLDeleteResult{false, std::nullopt, message});
        }});
}

// ---------------------------------------------------------------------------

void SQLDocumentView::redraw()
{
    if (loading_) {
        stack_->setCurrentWidget(busyPage_);
        return;
    }
    if (contentPage_) {
        stack_->removeWidget(contentPage_);
        contentPage_->deleteLater();
    }
    contentPage_ = new QWidget(this);
    contentPage_->setObjectName(QStringLiteral("sqlDocumentContent"));
    auto* layout = new QVBoxLayout(contentPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header());
    if (QWidget* box = errorMessageView()) layout->addWidget(box);
    if (readOnlyReason_) {
        auto* note = new QLabel(*readOnlyReason_, contentPage_);
        note->setObjectName(QStringLiteral("readOnlyReason"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setContentsMargins(20, 8, 20, 8);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
        layout->addWidget(note);
    }

    if (loaded_) {
        auto* scroll = new QScrollArea(contentPage_);
        scroll->setObjectName(QStringLiteral("sqlColumnsList"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(scroll);
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(20, 10, 20, 10);
        listLayout->setSpacing(6);
        for (const SQLColumn& column : sqlColumns_) {
            auto* labels = new QHBoxLayout;
            // "*" marks the columns a row must have a value for.
            auto* name = new QLabel(column.name + (column.isRequired() ? QStringLiteral("*") : QString()), list);
            name->setObjectName(QStringLiteral("columnLabel"));
            name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
            auto* type = new QLabel(column.dataType, list);
            type->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::muted.name()));
            labels->addWidget(name);
            labels->addStretch(1);
            labels->addWidget(type);
            listLayout->addSpacing(8);
            listLayout->addLayout(labels);
            listLayout->addWidget(fieldView(column));
        }
        listLayout->addStretch(1);
        // Shown, not changed.
        if (readOnlyReason_)
            for (QWidget* input : list->findChildren<QWidget*>())
                if (input->focusPolicy() != Qt::NoFocus && !qobject_cast<QLabel*>(input)) input->setEnabled(false);
        scroll->setWidget(list);
        layout->addWidget(scroll, 1);
        layout->addWidget(footer());
    } else {
        layout->addStretch(1);
    }
    stack_->addWidget(contentPage_);
    stack_->setCurrentWidget(contentPage_);
}

QWidget* SQLDocumentView::header()
{
    auto* card = new QFrame(contentPage_);
    card->setObjectName(QStringLiteral("sqlDocumentHeader"));
    card->setStyleSheet(QStringLiteral("QFrame#sqlDocumentHeader { background: %1; }").arg(theme::primary.name()));
    card->setFixedHeight(60);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 0, 20, 0);
    auto* back = new QPushButton(card);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(tintedIcon(QStringLiteral("assets/icons/arrow_back.svg"), Qt::white, 22));
    back->setIconSize(QSize(22, 22));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setToolTip(tr("Back"));
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px; }"));
    connect(back, &QPushButton::clicked, this, &SQLDocumentView::requestClose);
    auto* title = new QLabel(ref_.tableName, card);
    title->setObjectName(QStringLiteral("sqlDocumentTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
    row->addWidget(back);
    row->addWidget(title, 1);
    return card;
}

QWidget* SQLDocumentView::errorMessageView()
{
    const std::optional<QString> message = loadError_ ? loadError_ : errorMessage_;
    if (!message) return nullptr;
    auto* box = new QFrame(contentPage_);
    box->setObjectName(QStringLiteral("errorMessageView"));
    box->setStyleSheet(QStringLiteral("QFrame#errorMessageView { background: %1; }")
                           .arg(theme::css(theme::withOpacity(theme::error, 0.3))));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(20, 12, 20, 12);
    auto* text = new QLabel(*message, box);
    text->setObjectName(QStringLiteral("errorMessageText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text, 1);
    if (changedElsewhere_ && !loadError_) {
        auto* reload = textButton(tr("Reload row"), box);
        reload->setObjectName(QStringLiteral("reloadRowButton"));
        connect(reload, &QPushButton::clicked, this, [this] {
            changedElsewhere_ = false;
            loadData();
        });
        layout->addWidget(reload);
    }
    if (loadError_) {
        auto* retry = textButton(tr("Retry"), box);
        retry->setObjectName(QStringLiteral("retryLoadButton"));
        connect(retry, &QPushButton::clicked, this, [this] { loadData(); });
        layout->addWidget(retry);
    }
    return box;
}

QWidget* SQLDocumentView::fieldView(const SQLColumn& column)
{
    const SQLValue value = valueIn(changesSetRow_, column.name);
    // A new row's key that the server does not fill is typed in; an existing row's key stays as it is.
    const bool keyTypedIn = isNewRow() && !column.autoIncrement && !column.defaultValue;
    if (column.name == ref_.columnName && !keyTypedIn) {
        auto* label = new QLabel(value.cellText(), contentPage_);
        label->setObjectName(QStringLiteral("keyValue"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("font-size: 22px;"));
        return label;
    }
    const QString name = column.name;
    auto* input = new SQLInputField(column, value, fieldKey_, contentPage_);
    connect(input, &SQLInputField::valueChanged, this, [this, name](const SQLValue& v) { setChangedValue(name, v); });
    // Enter in a one-line field saves, as in any form.
    if (QLineEdit* line = input->lineEdit())
        connect(line, &QLineEdit::returnPressed, this, &SQLDocumentView::saveChanges);
    return input;
}

QWidget* SQLDocumentView::footer()
{
    auto* bar = new QWidget(contentPage_);
    bar->setObjectName(QStringLiteral("sqlDocumentFooter"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 10, 20, 10);
    if (!isNewRow() && !readOnlyReason_) {
        auto* del = new QPushButton(tr("Delete"), bar);
        del->setObjectName(QStringLiteral("deleteRowButton"));
        del->setFixedSize(150, 50);
        del->setCursor(Qt::PointingHandCursor);
        del->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; background: transparent; font-size: 15px; }"
                           "QPushButton:hover { background: #FDECEA; border-radius: 8px; }")
                .arg(theme::error.name()));
        connect(del, &QPushButton::clicked, this, [this] { confirmDelete(); });
        row->addWidget(del);
    }
    row->addStretch(1);
    if (readOnlyReason_) {
        saveButton_ = nullptr;
        return bar;
    }
    auto* save = new QPushButton(tr("Save Changes"), bar);
    save->setObjectName(QStringLiteral("saveChangesButton"));
    save->setFixedSize(150, 50);
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, [this] { saveChanges(); });
    saveButton_ = save;
    auto* reset = new QPushButton(tr("Reset Changes"), bar);
    reset->setObjectName(QStringLiteral("resetChangesButton"));
    reset->setFixedSize(150, 50);
    reset->setCursor(Qt::PointingHandCursor);
    reset->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; font-size: 15px; }")
            .arg(theme::muted.name()));
    connect(reset, &QPushButton::clicked, this, [this] { resetChanges(); });
    row->addWidget(save);
    row->addSpacing(10);
    row->addWidget(reset);
    updateFooter();
    return bar;
}

void SQLDocumentView::requestClose()
{
    if (loaded_ && !loading_ && anyChanges()) {
        confirmDiscard();
        return;
    }
    closeDialog(this);
}

void SQLDocumentView::keyPressEvent(QKeyEvent* event)
{
    // Escape reaches the panel's barrier (which closes it) only through here.
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SQLDocumentView::confirmDiscard()
{
    auto* dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("discardChangesDialog"));
    dialog->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(tr("Discard changes?"), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addSpacing(10);
    layout->addWidget(new QLabel(tr("The changes to this row have not been saved."), dialog));
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keep = textButton(tr("Keep editing"), dialog);
    keep->setObjectName(QStringLiteral("keepEditingButton"));
    auto* discard = textButton(tr("Discard"), dialog);
    discard->setObjectName(QStringLiteral("discardChangesButton"));
    discard->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; }").arg(theme::error.name()));
    buttons->addWidget(keep);
    buttons->addWidget(discard);
    layout->addLayout(buttons);
    connect(keep, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    connect(discard, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    connect(discard, &QPushButton::clicked, this, [this] { closeDialog(this); });
    showCenteredDialog(this, dialog);
    keep->setFocus(Qt::OtherFocusReason);
}

void SQLDocumentView::updateFooter()
{
    if (!saveButton_) return;
    const bool active = anyChanges();
    saveButton_->setProperty("dimmed", !active);
    saveButton_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: %1; border: none; border-radius: 8px; font-size: 15px; }")
                                   .arg(theme::css(active ? theme::primary : theme::withOpacity(theme::primary, 0.7))));
}

} // namespace vantrel
