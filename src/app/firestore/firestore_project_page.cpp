#include "firestore/firestore_project_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "admin/client/admin_error.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/firestore.h"
#include "firestore/firestore_data_tab.h"
#include "firestore_model/firestore_error_text.h"
#include "ui/screen_task.h"

namespace vantrel {

namespace {

// The remembered picks live beside the app's other data (VANTREL_DATA_DIR when set).
QString pickedDatabasesFile()
{
    QString folder = qEnvironmentVariable("VANTREL_DATA_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder + QStringLiteral("/firestore-databases.ini");
}

QString settingsKey(const QString& projectId)
{
    // A project id may hold ':' (domain-scoped ids), which an INI key cannot.
    return QStringLiteral("picked/") + QString::fromLatin1(projectId.toUtf8().toPercentEncoding());
}

// The ids of the project's Firestore-native databases; none when the key may
// not list them (403).
struct Listing {
    bool allowed = true;
    QStringList ids;
};

QCoro::Task<Listing> listNativeDatabases(Firestore firestore, async::CancelToken cancel)
{
    Listing out;
    try {
        auto pending = firestore.listDatabases(std::move(cancel));
        for (const DatabaseListing& db : co_await pending)
            if (db.type.isEmpty() || db.type == QLatin1String("FIRESTORE_NATIVE")) out.ids << db.id;
    } catch (const FirebaseFirestoreAdminException& e) {
        if (e.serverError.status != 403) throw;
        out.allowed = false;
    }
    co_return out;
}

} // namespace

QString FirestoreProjectPage::rememberedDatabase(const QString& projectId)
{
    const QSettings picked(pickedDatabasesFile(), QSettings::IniFormat);
    const QString id = picked.value(settingsKey(projectId)).toString();
    return isValidDatabaseId(id) ? id : kDefaultDatabaseId;
}

FirestoreProjectPage::FirestoreProjectPage(FirebaseAdminCreds creds, QWidget* parent)
    : QWidget(parent), creds_(std::move(creds)), databaseId_(rememberedDatabase(creds_.projectId))
{
    setObjectName(QStringLiteral("firestoreProjectPage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("databaseBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    auto* label = new QLabel(tr("Database"), bar);
    picker_ = new QComboBox(bar);
    picker_->setObjectName(QStringLiteral("databasePicker"));
    picker_->setEditable(true);
    picker_->setInsertPolicy(QComboBox::NoInsert);
    picker_->setMinimumWidth(220);
    picker_->addItem(databaseId_);
    label->setBuddy(picker_);
    note_ = new QLabel(bar);
    note_->setObjectName(QStringLiteral("databaseNote"));
    note_->setWordWrap(true);
    note_->hide();
    if (!creds_.emulatorHost.isEmpty()) {
        auto* mark = new QLabel(tr("emulator"), bar);
        mark->setObjectName(QStringLiteral("emulatorMark"));
        mark->setToolTip(tr("A local emulator at %1").arg(creds_.emulatorHost));
        mark->setStyleSheet(QStringLiteral("QLabel { background: #F9A825; color: black; border-radius: 4px; "
                                           "padding: 2px 8px; font-weight: bold; }"));
        row->addWidget(mark);
    }
    row->addWidget(label);
    row->addWidget(picker_);
    row->addWidget(note_, 1);
    layout_->addWidget(bar);

    connect(picker_, &QComboBox::activated, this, [this](int index) { openDatabase(picker_->itemText(index)); });
    connect(picker_->lineEdit(), &QLineEdit::returnPressed, this, [this] { openDatabase(picker_->currentText()); });

    dataTab_ = new FirestoreDataTab(creds_, databaseId_, this);
    layout_->addWidget(dataTab_, 1);
    listDatabases();
}

QString FirestoreProjectPage::databaseNote() const
{
    return note_->isVisible() ? note_->text() : QString();
}

void FirestoreProjectPage::setNote(const QString& text)
{
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

void FirestoreProjectPage::listDatabases()
{
    const std::optional<Firestore>& firestore = dataTab_->firestore();
    if (!firestore) return;
    runScreenTask(
        listing_, this,
        [firestore = *firestore](async::CancelToken cancel) { return listNativeDatabases(firestore, cancel); },
        [this](const Listing& listing) {
            if (listing.allowed) {
                showDatabases(listing.ids);
            } else {
                setNote(tr("This key may not list the project's databases: type a database id and press Enter."));
            }
            emit databasesListed();
        },
        {.onError =
                [this](const Failure& failure) {
                    setNote(tr("The databases could not be listed: %1").arg(failure.message));
                    emit databasesListed();
                },
            .errorText = firestoreErrorText});
}

void FirestoreProjectPage::showDatabases(const QStringList& ids)
{
    QStringList items = ids;
    if (!items.contains(databaseId_)) items.prepend(databaseId_);
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    picker_->addItems(items);
    picker_->setCurrentIndex(int(items.indexOf(databaseId_)));
}

void FirestoreProjectPage::openDatabase(const QString& typed)
{
    const QString id = typed.trimmed();
    if (!isValidDatabaseId(id)) {
        setNote(tr("\"%1\" is not a database id: use \"(default)\", or 4 to 63 lowercase letters, digits and "
                   "hyphens, starting with a letter.")
                    .arg(id));
        return;
    }
    setNote(QString());
    if (id == databaseId_ && dataTab_) return;
    databaseId_ = id;
    QSettings(pickedDatabasesFile(), QSettings::IniFormat).setValue(settingsKey(creds_.projectId), id);
    if (picker_->findText(id) < 0) picker_->addItem(id);
    {
        const QSignalBlocker blocker(picker_);
        picker_->setCurrentIndex(picker_->findText(id));
    }
    delete dataTab_;
    dataTab_ = new FirestoreDataTab(creds_, id, this);
    layout_->addWidget(dataTab_, 1);
    emit databaseOpened(id);
}

} // namespace vantrel
