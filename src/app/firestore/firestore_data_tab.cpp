#include "firestore/firestore_data_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include <QCoro/QCoroTask>

#include "admin/client/credential.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/collection_reference.h"
#include "core/memory.h"
#include "core/visible_text.h"
#include "firestore/add_collection_dialog.h"
#include "firestore/authentication_view.h"
#include "firestore/collection_data_tabs.h"
#include "firestore/collection_filter.h"
#include "firestore/project_side_bar.h"
#include "firestore_model/collection_export.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/collection_table_controller.h"
#include "firestore_model/edit_document.h"
#include "firestore_model/filter_fields.h"
#include "firestore_model/firestore_error_text.h"
#include "ui/after_paint.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

// A collection path as the header shows it: "a / b / c", names drawn with
// their bidirectional controls made visible.
QString shownPath(const QString& path)
{
    return visibleText(path).replace(QLatin1Char('/'), QStringLiteral(" / "));
}

QString viewTitle(FirestoreView view)
{
    switch (view) {
    case FirestoreView::ADD_COLLECTION:
        return QStringLiteral("ADD COLLECTION");
    case FirestoreView::ADD_DOCUMENT:
        return QStringLiteral("ADD DOCUMENT");
    case FirestoreView::EDIT_DOCUMENT:
        return QStringLiteral("EDIT DOCUMENT");
    case FirestoreView::DATA_VIEW:
        break;
    }
    return QStringLiteral("DATA VIEW");
}

} // namespace

FirestoreDataTab::FirestoreDataTab(FirebaseAdminCreds creds, QWidget* parent)
    : FirestoreDataTab(std::move(creds), kDefaultDatabaseId, parent)
{ }

FirestoreDataTab::FirestoreDataTab(FirebaseAdminCreds creds, const QString& databaseId, QWidget* parent)
    : QWidget(parent), creds_(std::move(creds)), tableController_(new CollectionTableController(true, true, this))
{
    setObjectName(QStringLiteral("firestoreDataTab"));
    try {
        const bool emulator = !creds_.emulatorHost.isEmpty();
        const Credential credential = emulator ? Credential::emulatorOwner()
                                               : Credential::cert(creds_.clientEmail, creds_.privateKey,
                                                   creds_.projectId, CredentialOptions::fromEnvironment());
        const FirebaseAdminApp app = FirebaseAdminApp::initializeApp(creds_.projectId, credential,
            emulator ? AdminSettings::forEmulator(creds_.emulatorHost) : AdminSettings::fromEnvironment());
        firestore_.emplace(app, databaseId);
        auth_.emplace(app);
    } catch (const std::exception& e) {
        startError_ = QString::fromUtf8(e.what());
    }
    browser_ = new FirestoreBrowser(firestore_, this);
    connect(browser_, &FirestoreBrowser::batchShown, this, &FirestoreDataTab::batchShown);
    connect(browser_, &FirestoreBrowser::batchFailed, this, [this](const QString& message) {
        // Another collection that failed shows its failure in place of rows;
        // otherwise the rows stay and a notice tells why nothing changed.
        if (!state().loadFailure()) showError(this, message);
    });
    connect(browser_, &FirestoreBrowser::documentsReplaced, this, [this] {
        if (dataTabs_) dataTabs_->documentsReplaced();
    });
    connect(browser_, &FirestoreBrowser::documentRead, this, &FirestoreDataTab::showReread);
    connect(browser_, &FirestoreBrowser::rereadFailed, this, [this](const QString& message, bool afterSave) {
        showError(
            this, afterSave ? tr("Saved, but the saved documents could not be read again: %1").arg(message) : message);
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (firestore_) {
        sideBar_ = new ProjectSideBar(*firestore_, state().collectionPath(), this);
        connect(sideBar_, &ProjectSideBar::nodeClicked, this, &FirestoreDataTab::onNodeClicked);
        tab_ = sideBar_;
    } else {
        tab_ = loadingText(this);
        tab_->setFixedWidth(ProjectSideBar::kWidth);
    }
    row->addWidget(tab_);

    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("firestoreRightArea"));
    rightLayout_ = new QVBoxLayout(right);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(right, 1);
    redraw();
}

FirestoreDataTab::~FirestoreDataTab()
{
    // The views draw the browser's rows: they go before it does (those
    // replaced but not deleted yet too).
    delete rightLayout_->parentWidget();
}

void FirestoreDataTab::onNodeClicked(const FirebaseList& node)
{
    if (node.documentType == DocumentType::DOCUMENT) return;
    view_ = FirestoreView::DATA_VIEW;
    selectedType_ = node.documentType;
    editElement_.reset();
    editCollection_.reset();
    // The users view needs no query; the root has nothing to query.
    browser_->setQueryable(selectedType_ != DocumentType::FIREAUTH);
    browser_->open(node.path);
    redraw();
}

void FirestoreDataTab::applyFilter(Json filter)
{
    editElement_.reset();
    editCollection_.reset();
    browser_->applyFilter(std::move(filter));
    redraw();
}

void FirestoreDataTab::refreshData(std::optional<CollectionSort> collectionSort)
{
    editElement_.reset();
    editCollection_.reset();
    browser_->refresh(std::move(collectionSort));
    redraw();
}

void FirestoreDataTab::changePage(int page, bool loadData)
{
    browser_->changePage(page, loadData);
}

void FirestoreDataTab::releaseRetiredSoon()
{
    // Freeing the list before last (and handing its memory back) takes a
    // few milliseconds: it waits until the new rows are on screen.
    if (!state().hasRetired()) return;
    runAfterNextPaint(this, [this] {
        browser_->releaseRetired();
        returnFreedMemory();
    });
}

void FirestoreDataTab::batchShown(bool further)
{
    releaseRetiredSoon();
    // A further batch keeps the view tabs (and the JSON view if it is selected).
    if (further && dataTabs_ && view_ == FirestoreView::DATA_VIEW) {
        dataTabs_->setMoreFailure(state().moreFailure());
        dataTabs_->documentsChanged();
        return;
    }
    redraw();
}

void FirestoreDataTab::editDocument(int element)
{
    // Rows of another collection (shown while this one loads) are never edited here.
    if (!state().documentsAreShownPath()) return;
    if (element < 0 || element >= int(state().documents().size())) return;
    if (!state().documents()[size_t(element)].document) return;
    const QueryDocument document = *state().documents()[size_t(element)].document;
    openEditForm(document, state().documentsQuery().path);
    editElement_ = element;
}

void FirestoreDataTab::openEditForm(const QueryDocument& document, const QString& collectionPath)
{
    const QString id = documentId(document.name.value_or(QString()));
    CreateCollection collection;
    auto edited = CreateDocument::make(id);
    edited->storedUpdateTime = document.updateTime;
    if (document.fields && document.fields->is_object())
        for (const auto& [name, value] : document.fields->items())
            edited->fields.push_back(getEditDocument(QString::fromStdString(name), edited.get(), value));
    collection.documents.push_back(edited);
    editElement_.reset();
    editPath_ = collectionPath;
    editCollection_ = std::move(collection);
    view_ = FirestoreView::EDIT_DOCUMENT;
    redraw();
}

void FirestoreDataTab::showReread(
    const QString& path, const QString& id, const std::optional<RunQueryResponseElement>& element)
{
    if (view_ != FirestoreView::EDIT_DOCUMENT || editPath_ != path) return;
    if (!element || !element->document) {
        showError(this, tr("The document \"%1\" no longer exists.").arg(id));
        return;
    }
    openEditForm(*element->document, path);
}

std::shared_ptr<CreateDocumentField> FirestoreDataTab::getEditDocument(
    const QString& name, CreateDocument* parent, const Json& value) const
{
    const QString database = firestore_ ? firestore_->formattedDatabaseName() : QString();
    return vantrel::getEditDocument(name, parent, value, database);
}

QWidget* FirestoreDataTab::loadingText(QWidget* parent)
{
    auto* label = new QLabel(tr("Loading"), parent);
    label->setObjectName(QStringLiteral("loadingText"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(theme::muted.name()));
    return label;
}

void FirestoreDataTab::redraw()
{
    const bool collectionView = selectedType_ != DocumentType::FIREAUTH && view_ == FirestoreView::DATA_VIEW
        && !state().collectionPath().isEmpty();
    // The collection area stays from one query to the next: only its rows change.
    if (collectionView && content_ && content_ == collection_.area) {
        fillCollectionArea();
        return;
    }
    collection_ = CollectionArea{};
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    dataTabs_ = nullptr;
    auto* area = rightLayout_->parentWidget();
    QWidget* content = nullptr;
    if (selectedType_ == DocumentType::FIREAUTH) {
        if (auth_) {
            content = new AuthenticationView(*auth_, area);
        } else {
            content = loadingText(area);
        }
    } else if (view_ != FirestoreView::DATA_VIEW) {
        content = formArea(area);
    } else if (collectionView) {
        content = collectionArea(area);
    } else {
        content = rootArea(area);
    }
    content_ = content;
    rightLayout_->addWidget(content);
    content->show();
}

QWidget* FirestoreDataTab::formArea(QWidget* parent)
{
    if (!firestore_) return loadingText(parent);
    std::optional<CreateCollection> collection;
    if (view_ == FirestoreView::EDIT_DOCUMENT) collection = editCollection_;
    // An edit writes where its document was read.
    const QString path = view_ == FirestoreView::EDIT_DOCUMENT ? editPath_ : state().collectionPath();
    const bool newCollection = view_ == FirestoreView::ADD_COLLECTION;
    auto* form
        = new AddCollectionDialog(viewTitle(view_), path, *firestore_, newCollection, std::move(collection), parent);
    connect(form, &AddCollectionDialog::closed, this, [this] {
        view_ = FirestoreView::DATA_VIEW;
        editElement_.reset();
        editCollection_.reset();
        redraw();
    });
    connect(form, &AddCollectionDialog::documentsSaved, this,
        [this, newCollection](const QString& collectionPath, const QStringList& ids) {
            if (newCollection && sideBar_) sideBar_->showCollection(collectionPath);
            browser_->rereadSaved(collectionPath, ids);
        });
    connect(form, &AddCollectionDialog::reloadRequested, this,
        [this](const QString& id) { browser_->rereadOne(editPath_, id); });
    return form;
}

QWidget* FirestoreDataTab::rootArea(QWidget* parent)
{
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("firestoreRoot"));
    auto* layout = new QVBoxLayout(area);
    if (!startError_.isEmpty()) {
        auto* error = new QLabel(tr("This project's key cannot be used: %1").arg(startError_), area);
        error->setObjectName(QStringLiteral("startError"));
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignCenter);
        layout->addWidget(error);
        return area;
    }
    if (!tableController_->canEdit()) {
        layout->addWidget(svg(QStringLiteral("assets/database_land.svg"), area), 1);
        return area;
    }
    auto* card = new QPushButton(area);
    card->setObjectName(QStringLiteral("addCollectionCard"));
    card->setFixedSize(300, 300);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(
        QStringLiteral("QPushButton#addCollectionCard { background: white; border: 1px solid %1;"
                       " border-radius: 12px; }"
                       "QPushButton#addCollectionCard:hover { background: %2; }")
            .arg(theme::withOpacity(theme::primary, 0.2).name(QColor::HexArgb), theme::background.name()));
    auto* shadow = new QVBoxLayout(card);
    auto* plus = new QLabel(card);
    plus->setPixmap(tintedIcon(QStringLiteral("assets/icons/add.svg"), theme::primary, 64).pixmap(64, 64));
    plus->setAlignment(Qt::AlignCenter);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QLabel(tr("Add new collection"), card);
    text->setObjectName(QStringLiteral("addCollectionText"));
    text->setAlignment(Qt::AlignCenter);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(theme::primary.name()));
    shadow->addStretch(1);
    shadow->addWidget(plus);
    shadow->addWidget(text);
    shadow->addStretch(1);
    connect(card, &QPushButton::clicked, this, [this] {
        view_ = FirestoreView::ADD_COLLECTION;
        redraw();
    });
    layout->addWidget(card, 0, Qt::AlignCenter);
    return area;
}

QWidget* FirestoreDataTab::collectionArea(QWidget* parent)
{
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("collectionArea"));
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(10, 6, 10, 0);
    layout->setSpacing(4);

    auto* header = new QWidget(area);
    header->setObjectName(QStringLiteral("collectionHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(header);
    icon->setPixmap(tintedIcon(QStringLiteral("assets/icons/table_rows.svg"), theme::primary, 22).pixmap(22, 22));
    row->addWidget(icon);
    auto* path = new QLabel(header);
    path->setObjectName(QStringLiteral("collectionPathLabel"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    row->addWidget(path, 1);
    auto* actions = new QWidget(header);
    actions->setFixedWidth(350);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addStretch(1);
    if (tableController_->canEdit()) {
        auto* add = new QPushButton(tr("+ Add document"), actions);
        add->setObjectName(QStringLiteral("addDocumentButton"));
        add->setCursor(Qt::PointingHandCursor);
        connect(add, &QPushButton::clicked, this, [this] {
            view_ = FirestoreView::ADD_DOCUMENT;
            redraw();
        });
        actionRow->addWidget(add);
    }
    auto* filters = new QPushButton(tr("Filters"), actions);
    filters->setObjectName(QStringLiteral("filtersButton"));
    filters->setCursor(Qt::PointingHandCursor);
    connect(filters, &QPushButton::clicked, this, &FirestoreDataTab::openFilters);
    actionRow->addWidget(filters);
    row->addWidget(actions);
    layout->addWidget(header);
    layout->addWidget(dividerCanvasColor(area));

    collection_ = CollectionArea{area, layout, path, nullptr, nullptr};
    fillCollectionArea();
    return area;
}

void FirestoreDataTab::fillCollectionArea()
{
    CollectionArea& a = collection_;
    a.path->setText(shownPath(state().collectionPath()));
    if (a.error) {
        a.error->hide();
        a.error->deleteLater();
        a.error = nullptr;
    }

    // While a query loads, the tabs of the last one stay hidden below the
    // loading text and take the new rows when they come.
    if (state().isLoading()) {
        if (!a.loading) {
            a.loading = loadingText(a.area);
            a.layout->addWidget(a.loading, 1);
        }
        a.loading->show();
        if (dataTabs_) dataTabs_->hide();
        return;
    }
    if (a.loading) a.loading->hide();

    if (state().loadFailure()) {
        // No rows: those of the collection before are not this one's.
        if (dataTabs_) dataTabs_->hide();
        a.error = loadFailureView(a.area, *state().loadFailure());
        a.layout->addWidget(a.error, 1);
        return;
    }

    // The rows act on the collection they were read from.
    std::optional<CollectionReference> collection;
    try {
        collection.emplace(firestore_->collection(state().documentsQuery().path));
    } catch (const std::exception& e) {
        if (dataTabs_) dataTabs_->hide();
        auto* error = new QLabel(QString::fromUtf8(e.what()), a.area);
        error->setObjectName(QStringLiteral("collectionPathError"));
        error->setWordWrap(true);
        a.layout->addWidget(error, 1);
        a.error = error;
        return;
    }
    if (dataTabs_) {
        dataTabs_->reload(*collection);
        dataTabs_->setMoreFailure(state().moreFailure());
        dataTabs_->setQueryFailure(state().queryFailure());
        dataTabs_->show();
        return;
    }
    auto* tabs = new CollectionDataTabs(browser_, *collection, tableController_, a.area);
    connect(tabs, &CollectionDataTabs::refreshRequested, this, [this] { refreshData(); });
    connect(tabs, &CollectionDataTabs::collectionWritten, this, [this](const QString& path) {
        if (sideBar_) sideBar_->showCollection(path);
    });
    connect(tabs, &CollectionDataTabs::sortRequested, this, [this](const CollectionSort& sort) { refreshData(sort); });
    connect(tabs, &CollectionDataTabs::editRequested, this, &FirestoreDataTab::editDocument);
    dataTabs_ = tabs;
    tabs->setQueryFailure(state().queryFailure());
    // A view made anew counts its query again (documents may have been added meanwhile).
    browser_->recount();
    a.layout->addWidget(tabs, 1);
}

QWidget* FirestoreDataTab::loadFailureView(QWidget* parent, const QString& message)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("collectionLoadFailure"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* text = new QLabel(
        tr("The documents of %1 could not be loaded.\n%2").arg(shownPath(state().collectionPath()), message), box);
    text->setObjectName(QStringLiteral("collectionLoadFailureText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* retry = new QPushButton(tr("Retry"), box);
    retry->setObjectName(QStringLiteral("retryLoadButton"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] { refreshData(state().collectionSort()); });
    layout->addWidget(retry, 0, Qt::AlignCenter);
    layout->addStretch(2);
    return box;
}

void FirestoreDataTab::openFilters()
{
    auto* panel = new CollectionFilter(state().filter(), tableController_);
    // Every field of the loaded documents, nested ones too, after the document id.
    panel->setFieldChoices(filterFieldChoices(state().documents()),
        FilterValueContext{firestore_ ? firestore_->formattedDatabaseName() : QString(), state().collectionPath()});
    // Edits count at once: closing without "Apply" keeps them for the next request.
    connect(panel, &CollectionFilter::edited, this, [this](const Json& filter) { browser_->setFilter(filter); });
    connect(panel, &CollectionFilter::closed, panel, [panel] { closeDialog(panel); });
    connect(panel, &CollectionFilter::applied, this, [this, panel](const Json& filter) {
        closeDialog(panel);
        applyFilter(filter);
    });
    vantrelDialog(this, panel);
}

} // namespace vantrel
