#include "firestore/project_side_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include <QCoro/QCoroTask>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "core/limiter.h"
#include "firestore/firebase_tree_model.h"
#include "firestore_model/firestore_error_text.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/tree_row_view.h"
#include "widgets/widget_icons.h"

namespace vantrel {

namespace {

FirebaseListPtr collectionNode(const CollectionReference& reference)
{
    return std::make_shared<FirebaseList>(reference.id(), reference.path(), DocumentType::COLLECTION);
}

std::vector<FirebaseListPtr> collectionNodes(const std::vector<CollectionReference>& references)
{
    std::vector<FirebaseListPtr> nodes;
    nodes.reserve(references.size());
    for (const auto& reference : references) nodes.push_back(collectionNode(reference));
    return nodes;
}

QCoro::Task<std::vector<FirebaseListPtr>> listTopLevel(Firestore firestore, async::CancelToken cancel)
{
    auto pending = firestore.listCollections(cancel);
    const std::vector<CollectionReference> references = co_await pending;
    co_return collectionNodes(references);
}

QCoro::Task<std::vector<FirebaseListPtr>> listSubCollections(
    Firestore firestore, QString documentPath, async::CancelToken cancel)
{
    const DocumentReference document = firestore.doc(documentPath);
    auto pending = document.listCollections(cancel);
    const std::vector<CollectionReference> references = co_await pending;
    co_return collectionNodes(references);
}

QCoro::Task<std::vector<FirebaseListPtr>> listDocuments(
    Firestore firestore, QString collectionPath, async::CancelToken cancel)
{
    const CollectionReference collection = firestore.collection(collectionPath);
    auto pending = collection.listDocuments(cancel);
    const ListDocumentResponse listed = co_await pending;
    std::vector<FirebaseListPtr> nodes;
    nodes.reserve(listed.documents.size());
    for (const auto& document : listed.documents)
        nodes.push_back(std::make_shared<FirebaseList>(document.id(), document.path(), DocumentType::DOCUMENT));
    co_return nodes;
}

// A listing started by `start` once `acquiring` gives it a permit; the
// permit goes back when the listing ends.
QCoro::Task<std::vector<FirebaseListPtr>> whenFree(
    async::Limiter::Acquire acquiring, std::function<QCoro::Task<std::vector<FirebaseListPtr>>()> start)
{
    const async::Limiter::Permit permit = co_await acquiring;
    auto listing = start();
    std::vector<FirebaseListPtr> nodes = co_await listing;
    co_return nodes;
}

FirebaseListPtr rootNode(const QString& label, const QString& path, DocumentType type)
{
    return std::make_shared<FirebaseList>(label, path, type,
        FirebaseList::Options{.expanded = true, .textStyle = FirebaseListTextStyle{.pointSize = 16, .bold = true}});
}

} // namespace

ProjectSideBar::ProjectSideBar(Firestore firestore, QString selectedPath, QWidget* parent)
    : QWidget(parent),
      firestore_(std::move(firestore)),
      authentication_(
          rootNode(QStringLiteral("Authentication"), QStringLiteral("Authenticated Users"), DocumentType::FIREAUTH)),
      firestoreRoot_(rootNode(QStringLiteral("Firestore"), QString(), DocumentType::FIRESTORE))
{
    setObjectName(QStringLiteral("projectSideBar"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#projectSideBar { background: %1; }").arg(theme::primary.name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("projectSideBarHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 6, 10);
    headerRow->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setPixmap(tintedIcon(QStringLiteral("assets/icons/dataset_linked.svg"), Qt::white, 22).pixmap(22, 22));
    auto* projectId = new QLabel(firestore_.projectId(), header);
    projectId->setObjectName(QStringLiteral("projectSideBarTitle"));
    projectId->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: bold;"));
    projectId->setToolTip(firestore_.projectId());
    projectId->setMinimumWidth(0);
    projectId->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh_ = new QToolButton(header);
    refresh_->setObjectName(QStringLiteral("projectSideBarRefresh"));
    refresh_->setIcon(vectorIcon(VectorIcon::REFRESH, Qt::white));
    refresh_->setIconSize(QSize(20, 20));
    refresh_->setAutoRaise(true);
    refresh_->setCursor(Qt::PointingHandCursor);
    refresh_->setToolTip(tr("Refresh"));
    refresh_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 6px; }"
                       "QToolButton:hover { background: rgba(255,255,255,30); border-radius: 4px; }"));
    connect(refresh_, &QToolButton::clicked, this, &ProjectSideBar::refreshData);
    headerRow->addWidget(icon);
    headerRow->addWidget(projectId, 1);
    headerRow->addWidget(refresh_);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    model_ = new FirebaseTreeModel({authentication_, firestoreRoot_}, this);
    model_->setSelectedPath(selectedPath);
    tree_ = new TreeRowView(this);
    tree_->setObjectName(QStringLiteral("projectTree"));
    tree_->setArrowColor(Qt::white);
    tree_->setTextColor(Qt::white);
    tree_->setHighlightColor(theme::secondary);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setStyleSheet(QStringLiteral("QTreeView { background: transparent; border: none; }"));
    tree_->setModel(model_);
    tree_->viewport()->installEventFilter(this);
    layout->addWidget(tree_, 1);

    for (const auto& root : model_->roots()) showExpansion(root);

    // Nodes that are open show their children as they arrive.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int, int) {
        if (FirebaseListPtr node = model_->nodeAt(parent)) showExpansion(node);
    });
    connect(tree_, &TreeRowView::expansionChanged, this, [this](const QModelIndex& index, bool expanded) {
        if (FirebaseListPtr node = model_->nodeAt(index)) node->expanded = expanded;
    });
    connect(tree_, &TreeRowView::arrowClicked, this, [this](const QModelIndex& index, bool expanded) {
        FirebaseListPtr node = model_->nodeAt(index);
        if (!node) return;
        node->expanded = expanded;
        onTileClicked(node);
    });
    connect(tree_, &QAbstractItemView::clicked, this, &ProjectSideBar::labelClicked);

    refreshData();
}

ProjectSideBar::~ProjectSideBar() = default;

QString ProjectSideBar::selectedPath() const
{
    return model_->selectedPath();
}

bool ProjectSideBar::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the arrow is handled by the tree (arrowClicked); the click
    // that follows it must not count as a click on the label too.
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = tree_->indexAt(pos);
        pressOnArrow_ = index.isValid() && model_->hasChildren(index) && tree_->arrowRect(index).contains(pos);
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectSideBar::labelClicked(const QModelIndex& index)
{
    if (pressOnArrow_) {
        pressOnArrow_ = false;
        return;
    }
    FirebaseListPtr node = model_->nodeAt(index);
    if (!node) return;
    onTileClicked(node);
    node->expanded = !node->expanded;
    showExpansion(node);
}

void ProjectSideBar::showExpansion(const FirebaseListPtr& node)
{
    const QModelIndex index = model_->indexOf(node.get());
    if (!index.isValid() || tree_->isExpanded(index) == node->expanded) return;
    tree_->setExpanded(index, node->expanded);
}

void ProjectSideBar::setLoading(bool loading)
{
    loading_ = loading;
    model_->setBusy(firestoreRoot_.get(), loading);
}

void ProjectSideBar::refreshData()
{
    if (loading_) return;
    setLoading(true);
    model_->clearChildren(firestoreRoot_);
    runScreenTask(this, listTopLevel(firestore_, alive_),
        [this](std::vector<FirebaseListPtr> collections) {
            model_->appendChildren(firestoreRoot_, collections);
            setLoading(false);
            for (const QString& made : std::exchange(madeWhileListing_, {})) showCollection(made);
            for (const auto& collection : collections) fetchChildren(collection);
        },
        {.onError =
                [this](const QString& message) {
                    setLoading(false);
                    showError(this, message);
                },
            .errorText = firestoreErrorText});
}

void ProjectSideBar::showCollection(const QString& path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('/'))) return;
    // A listing on its way may have been answered before the collection existed.
    if (loading_) {
        madeWhileListing_.append(path);
        return;
    }
    if (model_->findByPath(path)) return;
    model_->appendChildren(firestoreRoot_, {std::make_shared<FirebaseList>(path, path, DocumentType::COLLECTION)});
}

void ProjectSideBar::fetchChildren(FirebaseListPtr node)
{
    const bool listable
        = node->documentType == DocumentType::COLLECTION || node->documentType == DocumentType::DOCUMENT;
    if (!node->children.empty() || !listable) {
        childrenLoadEnded(node.get(), true);
        return;
    }
    if (loads_.contains(node.get())) return;
    loads_.insert(node.get());
    if (node->documentType == DocumentType::DOCUMENT) {
        loadSubCollections(std::move(node));
    } else {
        loadDocuments(std::move(node));
    }
}

void ProjectSideBar::loadSubCollections(FirebaseListPtr document)
{
    std::function<QCoro::Task<std::vector<FirebaseListPtr>>()> list
        = [firestore = firestore_, path = document->path, alive = alive_] {
              return listSubCollections(firestore, path, alive);
          };
    runScreenTask(this, whenFree(listings_.acquire(), std::move(list)),
        [this, document](std::vector<FirebaseListPtr> collections) {
            model_->appendChildren(document, std::move(collections));
            finishLoad(document, true);
        },
        {.onError = [this, document](const QString&) { finishLoad(document, false); }});
}

// The documents of one collection listing: their sub-collections are listed
// several at a time, and each document that has any enters the tree, in
// listing order, as soon as those before it have been examined.
struct ProjectSideBar::Examination {
    FirebaseListPtr collection;
    std::vector<FirebaseListPtr> documents;
    std::vector<bool> examined;
    size_t started = 0; // documents whose sub-collection listing was asked for
    size_t placed = 0; // documents before this one are in the tree, or dropped
    int running = 0;
    bool failed = false; // a listing failed, or a refresh took the collection out
    bool finished = false;
};

void ProjectSideBar::loadDocuments(FirebaseListPtr collection)
{
    // A click waits for these: they go before the sub-collection listings.
    std::function<QCoro::Task<std::vector<FirebaseListPtr>>()> list
        = [firestore = firestore_, path = collection->path, alive = alive_] {
              return listDocuments(firestore, path, alive);
          };
    runScreenTask(this, whenFree(listings_.acquireFirst(), std::move(list)),
        [this, collection](std::vector<FirebaseListPtr> documents) {
            auto examination = std::make_shared<Examination>();
            examination->collection = collection;
            examination->examined.assign(documents.size(), false);
            examination->documents = std::move(documents);
            examineDocuments(examination);
        },
        {.onError = [this, collection](const QString&) { finishLoad(collection, false); }});
}

void ProjectSideBar::examineDocuments(const std::shared_ptr<Examination>& examination)
{
    Examination& e = *examination;
    if (!model_->contains(e.collection.get())) e.failed = true;
    // Up to kMaxListings of this collection's documents at a time, so that
    // the listings of other collections get their turn too.
    while (!e.failed && e.started < e.documents.size() && e.running < kMaxListings) {
        const size_t index = e.started++;
        ++e.running;
        examined_.insert(e.documents[index].get(), {examination, index});
        fetchChildren(e.documents[index]);
    }
    if (e.finished || e.running > 0 || (!e.failed && e.placed < e.documents.size())) return;
    e.finished = true;
    finishLoad(e.collection, !e.failed);
}

void ProjectSideBar::documentExamined(const std::shared_ptr<Examination>& examination, size_t index, bool ok)
{
    Examination& e = *examination;
    --e.running;
    if (ok) {
        e.examined[index] = true;
    } else {
        // The documents before this one still enter the tree; none after it.
        e.failed = true;
    }
    if (model_->contains(e.collection.get())) {
        while (e.placed < e.documents.size() && e.examined[e.placed]) {
            const FirebaseListPtr& document = e.documents[e.placed++];
            if (!document->children.empty()) model_->appendChildren(e.collection, {document});
        }
    }
    examineDocuments(examination);
}

void ProjectSideBar::finishLoad(const FirebaseListPtr& node, bool ok)
{
    loads_.remove(node.get());
    childrenLoadEnded(node.get(), ok);
}

void ProjectSideBar::childrenLoadEnded(const FirebaseList* node, bool ok)
{
    if (const auto waiting = examined_.find(node); waiting != examined_.end()) {
        const auto [examination, index] = *waiting;
        examined_.erase(waiting);
        documentExamined(examination, index, ok);
    }
    if (const FirebaseListPtr clicked = listBelow_.take(node); clicked && ok) loadBelow(clicked);
    emit childrenLoaded(node, ok);
}

void ProjectSideBar::loadBelow(const FirebaseListPtr& node)
{
    const auto children = node->children;
    for (const auto& child : children) fetchChildren(child);
}

void ProjectSideBar::onTileClicked(FirebaseListPtr node)
{
    emit nodeClicked(*node);
    model_->setSelectedPath(node->path);
    if (node->documentType == DocumentType::COLLECTION) {
        listBelow_.insert(node.get(), node);
        fetchChildren(node);
    } else {
        loadBelow(node);
    }
}

} // namespace vantrel
