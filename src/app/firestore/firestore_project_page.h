#pragma once
// One open Firebase project: a bar that picks the database (the project's
// Firestore-native databases, or an id the user types when the key may not
// list them) and, below it, the browser of the picked database. The pick is
// remembered per project; picking another database replaces the browser.
#include <QString>
#include <QWidget>

#include "core/creds.h"
#include "core/task_slot.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace vantrel {

class FirestoreDataTab;

class FirestoreProjectPage : public QWidget {
    Q_OBJECT
public:
    explicit FirestoreProjectPage(FirebaseAdminCreds creds, QWidget* parent = nullptr);

    QString databaseId() const { return databaseId_; }
    FirestoreDataTab* dataTab() const { return dataTab_; }
    QComboBox* databasePicker() const { return picker_; }
    // Why the list is missing or what was wrong with a typed id; empty otherwise.
    QString databaseNote() const;
    bool isListingDatabases() const { return listing_.running(); }

    // Opens `databaseId` (trimmed) in a new browser and remembers it for the
    // project; an id the service would refuse is told in the note and
    // changes nothing.
    void openDatabase(const QString& databaseId);

    // The database last opened for `projectId`, "(default)" when none was.
    static QString rememberedDatabase(const QString& projectId);

signals:
    void databaseOpened(const QString& databaseId);
    void databasesListed();

private:
    void listDatabases();
    void showDatabases(const QStringList& ids);
    void setNote(const QString& text);

    FirebaseAdminCreds creds_;
    QString databaseId_;
    QComboBox* picker_ = nullptr;
    QLabel* note_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    FirestoreDataTab* dataTab_ = nullptr;
    async::TaskSlot listing_;
};

} // namespace vantrel
