#pragma once
// The row editor: one row of a MySQL table (or a new one) in the side panel,
// one typed input per column, saving only the columns that changed.
// Ctrl+S (or Enter in a one-line field) saves; Escape and the back arrow
// ask before they drop changes that are not saved.
//
// A row is addressed by its key: all of the table's primary-key columns with
// their values once the row has been read, so that an update or a delete in
// a table with a composite primary key touches exactly that row.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "core/task_slot.h"
#include "sql/sql_records.h"
#include "sql/sql_row.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace vantrel {

class SQLHelper;

class SQLDocumentView : public QWidget {
    Q_OBJECT
public:
    // `keyValue` absent: a new row. `rowKey`, when given, is the whole key of
    // the row (all primary-key columns); otherwise the row is read by
    // `ref.columnName` = `keyValue`.
    SQLDocumentView(std::shared_ptr<SQLHelper> helper, RefColumn ref, std::optional<QString> keyValue,
        std::optional<SQLRowKey> rowKey = std::nullopt, QWidget* parent = nullptr);
    ~SQLDocumentView() override;

    void loadData();
    void setLoading();

    // ---- state, for the owner and tests
    const SQLValues& values() const { return values_; }
    // The last save found the row changed elsewhere ("Reload row" reads it again).
    bool changedElsewhere() const { return changedElsewhere_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const QList<SQLColumn>& sqlColumns() const { return sqlColumns_; }
    int fieldKey() const { return fieldKey_; }
    bool isNewRow() const { return !keyValue_.has_value(); }
    const SQLRowKey& rowKey() const { return rowKey_; }
    // False until the columns (and the row) have been read once.
    bool isLoaded() const { return loaded_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    // Why the row is shown but cannot be changed (a table whose rows no key
    // tells apart); none when it can be.
    const std::optional<QString>& readOnlyReason() const { return readOnlyReason_; }

    bool anyChanges() const;
    SQLValues dataToSave() const;

    // The footer's actions.
    void saveChanges();
    void resetChanges();
    // "Delete": asks "Are you sure?" as the grid's delete button does, and
    // deletes the row (deleteDocument) once confirmed.
    void confirmDelete();
    void deleteDocument();

    // Sets one column's edited value (what the inputs call); none is NULL.
    void setChangedValue(const QString& column, const SQLValue& value);
    // Escape and the back arrow: closes the editor, after asking "Discard
    // changes?" when there are changes that are not saved.
    void requestClose();

    const RefColumn& ref() const { return ref_; }

signals:
    // A save of an existing row ended and the row was read back: `row` as
    // stored, `shownKey` the key it had before the save.
    void rowStored(const SQLRowKey& shownKey, const SQLRow& row);
    // A row was added or deleted (also one deleted elsewhere).
    void rowsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redraw();
    void finishLoading();
    QWidget* header();
    QWidget* errorMessageView();
    QWidget* fieldView(const SQLColumn& column);
    QWidget* footer();
    void confirmDiscard();
    void updateFooter();
    static SQLValue valueIn(const SQLValues& map, const QString& column);

    std::shared_ptr<SQLHelper> helper_;
    RefColumn ref_;
    std::optional<QString> keyValue_;
    SQLRowKey rowKey_;
    // Set by a save: the key the row had before it, told with the row read back.
    std::optional<SQLRowKey> savedFrom_;
    async::TaskSlot read_;

    SQLValues values_;
    SQLValues changesSetRow_;
    bool changedElsewhere_ = false;
    bool loading_ = true;
    std::optional<QString> errorMessage_;
    int fieldKey_ = 0;
    QList<SQLColumn> sqlColumns_;
    bool loaded_ = false;
    std::optional<QString> loadError_;
    std::optional<QString> readOnlyReason_;

    QStackedLayout* stack_;
    QWidget* busyPage_;
    QWidget* contentPage_ = nullptr;
    QPointer<QPushButton> saveButton_;
};

} // namespace vantrel
