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
#include "firestore/form_stand_in.h"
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

// The documents at `paths`, read again.
QCoro::Task<std::vector<BatchGetElement>> readDocuments(Firestore firestore, std::vector<QString> paths)
{
    auto pending = firestore.getAll(std::move(paths));
    auto elements = co_await pending;
    co_return elements;
}

// One batch of a collection query.
QCoro::Task<std::vector<RunQueryResponseElement>> queryBatch(
    Firestore firestore, QString path, Json filter, std::vector<QueryOrder> orders, int offset, int limit)
{
    const CollectionReference collection = firestore.collection(path);
    auto pending = collection.runQuery(filter, offset, orders, limit);
    auto elements = co_await pending;
    co_return elements;
}

// A further batch: the documents just after `last` in the query's full
// order (a cursor, so that each document is on exactly one page and none
// is read only to be skipped).
QCoro::Task<std::vector<RunQueryResponseElement>> batchAfter(
    Firestore firestore, QString path, Json filter, Json orders, Json cursor, int limit)
{
    const CollectionReference collection = firestore.collection(path);
    Json query = Json::object();
    if (auto where = whereOf(filter)) query["where"] = std::move(*where);
    query["orderBy"] = std::move(orders);
    query["startAt"] = std::move(cursor);
    query["limit"] = limit;
    auto pending = collection.runStructuredQuery(std::move(query));
    auto elements = co_await pending;
    co_return elements;
}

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
    : QWidget(parent), creds_(std::move(creds)), tableController_(new CollectionTableController(true, true, this))
{
    setObjectName(QStringLiteral("firestoreDataTab"));
    try {
        const Credential credential = Credential::cert(
            creds_.clientEmail, creds_.privateKey, creds_.projectId, CredentialOptions::fromEnvironment());
        const FirebaseAdminApp app = FirebaseAdminApp::initializeApp(creds_.projectId, credential);
        firestore_.emplace(app);
        auth_.emplace(app);
    } catch (const std::exception& e) {
        startError_ = QString::fromUtf8(e.what());
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (firestore_) {
        sideBar_ = new ProjectSideBar(*firestore_, state_.collectionPath(), this);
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

FirestoreDataTab::~FirestoreDataTab() = default;

void FirestoreDataTab::onNodeClicked(const FirebaseList& node)
{
    if (node.documentType == DocumentType::DOCUMENT) return;
    view_ = FirestoreView::DATA_VIEW;
    state_.setCollectionPath(node.path);
    selectedType_ = node.documentType;
    applyFilter(Json::object());
}

void FirestoreDataTab::applyFilter(Json filter)
{
    state_.setFilter(std::move(filter));
    refreshData(state_.collectionSort());
}

void FirestoreDataTab::refreshData(std::optional<CollectionSort> collectionSort)
{
    const FirestoreQueryState::Batch batch = state_.refresh(std::move(collectionSort));
    editElement_.reset();
    editCollection_.reset();
    loadDocuments(batch);
    redraw();
}

void FirestoreDataTab::changePage(int page, bool loadData)
{
    const std::optional<FirestoreQueryState::Batch> batch = state_.changePage(page, loadData);
    if (batch) loadDocuments(*batch);
}

void FirestoreDataTab::loadDocuments(FirestoreQueryState::Batch batch)
{
    const QString path = state_.collectionPath();
    // The users view needs no query; the root has nothing to query.
    if (path.isEmpty() || !firestore_ || selectedType_ == DocumentType::FIREAUTH) {
        state_.stopLoading();
        return;
    }
    const std::vector<QueryOrder> orders
        = state_.collectionSort() ? state_.collectionSort()->orders() : std::vector<QueryOrder>{};
    // A further batch goes on from the last document loaded, in the order the
    // service runs the query in; an offset only when no cursor can be made.
    std::optional<Json> cursor;
    Json fullOrders;
    if (batch.offset > 0) {
        fullOrders = exportOrders(state_.filter(), state_.collectionSort());
        for (auto it = state_.documents().rbegin(); it != state_.documents().rend() && !cursor; ++it)
            if (it->document) cursor = cursorAfter(*it->document, fullOrders);
    }
    auto task = cursor ? batchAfter(*firestore_, path, state_.filter(), fullOrders, *cursor, batch.limit)
                       : queryBatch(*firestore_, path, state_.filter(), orders, batch.offset, batch.limit);
    runScreenTask(this, std::move(task),
        [this, batch](std::vector<RunQueryResponseElement> elements) {
            ++batchesFinished_;
            if (!state_.applyBatch(batch, std::move(elements))) return;
            batchShown(batch.offset > 0);
            // A page far ahead (the last one) reads on until its rows are in.
            if (const std::optional<FirestoreQueryState::Batch> next = state_.continueToPage()) loadDocuments(*next);
        },
        {.onError =
                [this, batch](const QString& message) {
                    ++batchesFinished_;
                    if (!state_.applyFailure(batch, message)) return;
                    // Another collection that failed shows its failure in
                    // place of rows; otherwise the rows stay and a notice
                    // tells why nothing changed.
                    if (!state_.loadFailure()) showError(this, message);
                    batchShown(batch.offset > 0);
                },
            .errorText = firestoreErrorText});
}

void FirestoreDataTab::releaseRetiredSoon()
{
    // Freeing the list before last (and handing its memory back) takes a
    // few milliseconds: it waits until the new rows are on screen.
    if (!state_.hasRetired()) return;
    runAfterNextPaint(this, [this] {
        state_.releaseRetired();
        returnFreedMemory();
    });
}

void FirestoreDataTab::batchShown(bool further)
{
    releaseRetiredSoon();
    // A further batch keeps the view tabs (and the JSON view if it is selected).
    if (further && dataTabs_ && view_ == FirestoreView::DATA_VIEW) {
        dataTabs_->setMoreFailure(state_.moreFailure());
        dataTabs_->documentsChanged(state_.currentPage());
        return;
    }
    redraw();
}

void FirestoreDataTab::editDocument(int element)
{
    // Rows of another collection (shown while this one loads) are never edited here.
    if (!state_.documentsAreShownPath()) return;
    if (element < 0 || element >= int(state_.documents().size())) return;
    if (!state_.documents()[size_t(element)].document) return;
    const QueryDocument document = *state_.documents()[size_t(element)].document;
    openEditForm(document, state_.documentsQuery().path);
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

void FirestoreDataTab::rereadSaved(const QString& collectionPath, const QStringList& ids)
{
    // Only rows on screen are read again; new documents of another query stay unread.
    if (!firestore_ || collectionPath != state_.documentsQuery().path || ids.isEmpty()) return;
    std::vector<QString> paths;
    for (const QString& id : ids) paths.push_back(collectionPath + QLatin1Char('/') + id);
    runScreenTask(this, readDocuments(*firestore_, std::move(paths)),
        [this, collectionPath](std::vector<BatchGetElement> read) {
            ++rereadsFinished_;
            std::vector<RunQueryResponseElement> fresh;
            for (auto& element : read)
                if (element.found) fresh.push_back(std::move(*element.found));
            if (state_.replaceDocuments(collectionPath, fresh) > 0 && dataTabs_) dataTabs_->documentsReplaced();
        },
        {.onError =
                [this](const QString& message) {
                    ++rereadsFinished_;
                    showError(this, tr("Saved, but the saved documents could not be read again: %1").arg(message));
                },
            .errorText = firestoreErrorText});
}

void FirestoreDataTab::reloadEdited(const QString& id)
{
    const QString path = editPath_;
    if (!firestore_ || path.isEmpty() || id.isEmpty()) return;
    runScreenTask(this, readDocuments(*firestore_, {path + QLatin1Char('/') + id}),
        [this, path, id](std::vector<BatchGetElement> read) {
            ++rereadsFinished_;
            if (view_ != FirestoreView::EDIT_DOCUMENT || editPath_ != path) return;
            if (read.empty() || !read.front().found || !read.front().found->document) {
                showError(this, tr("The document \"%1\" no longer exists.").arg(id));
                return;
            }
            const RunQueryResponseElement found = *read.front().found;
            if (state_.replaceDocuments(path, {found}) > 0 && dataTabs_) dataTabs_->documentsReplaced();
            openEditForm(*found.document, path);
        },
        {.onError =
                [this](const QString& message) {
                    ++rereadsFinished_;
                    showError(this, message);
                },
            .errorText = firestoreErrorText});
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
        && !state_.collectionPath().isEmpty();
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
    const QString path = view_ == FirestoreView::EDIT_DOCUMENT ? editPath_ : state_.collectionPath();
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
            rereadSaved(collectionPath, ids);
        });
    connect(form, &AddCollectionDialog::reloadRequested, this, &FirestoreDataTab::reloadEdited);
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
    a.path->setText(shownPath(state_.collectionPath()));
    if (a.error) {
        a.error->hide();
        a.error->deleteLater();
        a.error = nullptr;
    }

    // While a query loads, the tabs of the last one stay hidden below the
    // loading text and take the new rows when they come.
    if (state_.isLoading()) {
        if (!a.loading) {
            a.loading = loadingText(a.area);
            a.layout->addWidget(a.loading, 1);
        }
        a.loading->show();
        if (dataTabs_) dataTabs_->hide();
        return;
    }
    if (a.loading) a.loading->hide();

    if (state_.loadFailure()) {
        // No rows: those of the collection before are not this one's.
        if (dataTabs_) dataTabs_->hide();
        a.error = loadFailureView(a.area, *state_.loadFailure());
        a.layout->addWidget(a.error, 1);
        return;
    }

    // The rows act on the collection they were read from.
    std::optional<CollectionReference> collection;
    try {
        collection.emplace(firestore_->collection(state_.documentsQuery().path));
    } catch (const std::exception& e) {
        if (dataTabs_) dataTabs_->hide();
        auto* error = new QLabel(QString::fromUtf8(e.what()), a.area);
        error->setObjectName(QStringLiteral("collectionPathError"));
        error->setWordWrap(true);
        a.layout->addWidget(error, 1);
        a.error = error;
        return;
    }
    const std::optional<CollectionSort>& sort = state_.documentsQuery().sort;
    if (dataTabs_) {
        dataTabs_->reload(sort, *collection, state_.currentPage());
        dataTabs_->countDocuments(state_.documentsQuery().filter, state_.generation());
        dataTabs_->setMoreFailure(state_.moreFailure());
        dataTabs_->setQueryFailure(state_.queryFailure());
        dataTabs_->show();
        return;
    }
    auto* tabs
        = new CollectionDataTabs(state_.documents(), sort, *collection, state_.currentPage(), tableController_, a.area);
    connect(tabs, &CollectionDataTabs::refreshRequested, this, [this] { refreshData(); });
    connect(tabs, &CollectionDataTabs::collectionWritten, this, [this](const QString& path) {
        if (sideBar_) sideBar_->showCollection(path);
    });
    connect(tabs, &CollectionDataTabs::retryRequested, this, [this] { changePage(state_.currentPage(), true); });
    connect(tabs, &CollectionDataTabs::sortRequested, this, [this](const CollectionSort& sort) { refreshData(sort); });
    connect(tabs, &CollectionDataTabs::pageRequested, this, &FirestoreDataTab::changePage);
    connect(tabs, &CollectionDataTabs::editRequested, this, &FirestoreDataTab::editDocument);
    dataTabs_ = tabs;
    tabs->setQueryFailure(state_.queryFailure());
    tabs->countDocuments(state_.documentsQuery().filter, state_.generation());
    a.layout->addWidget(tabs, 1);
}

QWidget* FirestoreDataTab::loadFailureView(QWidget* parent, const QString& message)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("collectionLoadFailure"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* text = new QLabel(
        tr("The documents of %1 could not be loaded.\n%2").arg(shownPath(state_.collectionPath()), message), box);
    text->setObjectName(QStringLiteral("collectionLoadFailureText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* retry = new QPushButton(tr("Retry"), box);
    retry->setObjectName(QStringLiteral("retryLoadButton"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] { refreshData(state_.collectionSort()); });
    layout->addWidget(retry, 0, Qt::AlignCenter);
    layout->addStretch(2);
    return box;
}

void FirestoreDataTab::openFilters()
{
    auto* panel = new CollectionFilter(state_.filter(), tableController_);
    // Every field of the loaded documents, nested ones too, after the document id.
    panel->setFieldChoices(filterFieldChoices(state_.documents()),
        FilterValueContext{firestore_ ? firestore_->formattedDatabaseName() : QString(), state_.collectionPath()});
    // Edits count at once: closing without "Apply" keeps them for the next request.
    connect(panel, &CollectionFilter::edited, this, [this](const Json& filter) { state_.setFilter(filter); });
    connect(panel, &CollectionFilter::closed, panel, [panel] { closeDialog(panel); });
    connect(panel, &CollectionFilter::applied, this, [this, panel](const Json& filter) {
        closeDialog(panel);
        applyFilter(filter);
    });
    vantrelDialog(this, panel);
}

} // namespace vantrel
