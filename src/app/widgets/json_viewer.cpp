#include "widgets/json_viewer.h"

#include "core/double_text.h"
#include "core/labelled_json.h"
#include "core/visible_text.h"
#include "widgets/expandable_icon.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <cmath>

namespace vantrel {

using ojson = nlohmann::ordered_json;

JsonType JsonViewer::valueType(const ojson& value)
{
    switch (value.type()) {
    case ojson::value_t::string:
        return JsonType::string;
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
        return JsonType::int_;
    case ojson::value_t::number_float:
        return JsonType::double_;
    case ojson::value_t::boolean:
        return JsonType::boolean;
    case ojson::value_t::array:
        return JsonType::array;
    case ojson::value_t::object:
        return JsonType::object;
    case ojson::value_t::null:
        return JsonType::null_;
    case ojson::value_t::binary:
        return readLabelledLeaf(value) ? JsonType::labelled : JsonType::string;
    default:
        return JsonType::string;
    }
}

std::string JsonElement::toString() const
{
    switch (type) {
    case JsonType::object:
        return "{...}";
    case JsonType::array:
        return "[...]";
    case JsonType::string: {
        std::string out(1, '"');
        if (element && element->is_string())
            out.append(element->get_ref<const std::string&>());
        else if (element)
            out.append(element->dump(-1, ' ', false, ojson::error_handler_t::replace));
        out.push_back('"');
        return out;
    }
    case JsonType::null_:
        return "null";
    case JsonType::labelled: {
        const std::optional<LabelledLeaf> leaf = element ? readLabelledLeaf(*element) : std::nullopt;
        return leaf ? leaf->text.toStdString() : std::string();
    }
    case JsonType::double_:
        // The grid's spelling: a JSON dump would show NaN and the infinities as null.
        return element && element->is_number_float() ? displayDoubleText(element->get<double>()).toStdString()
                                                     : (element ? element->dump() : std::string());
    default:
        return element ? element->dump() : std::string();
    }
}

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

int charCount(const QString& s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QColor colorOf(const JsonNode& node)
{
    switch (node.data.type) {
    case JsonType::string:
        return widget_colors::brownLight;
    case JsonType::int_:
    case JsonType::double_:
        return widget_colors::greenDark;
    case JsonType::boolean:
        return node.data.element && node.data.element->is_boolean() && node.data.element->get<bool>()
            ? widget_colors::blueDark
            : widget_colors::red;
    case JsonType::labelled:
        return widget_colors::blueDark;
    case JsonType::array:
    case JsonType::object:
    case JsonType::null_:
        return widget_colors::grey;
    }
    return widget_colors::grey;
}

QString labelOf(const JsonNode& node)
{
    if (node.data.type == JsonType::array)
        return QStringLiteral("Array [%1]").arg(node.data.element ? node.data.element->size() : 0);
    if (node.data.type == JsonType::object)
        return QStringLiteral("Object [%1]").arg(node.data.element ? node.data.element->size() : 0);
    if (node.data.type == JsonType::labelled && node.data.element)
        if (const std::optional<LabelledLeaf> leaf = readLabelledLeaf(*node.data.element)) return leaf->label;
    return {};
}

// Where each part of a row goes, left to right.
struct JsonRowLayout {
    QRect arrow, position, key, keyArrow, label, value;
    QString positionText, keyText, labelText, valueText;
};

constexpr int keyMinWidth = 30;
constexpr int keyArrowSize = 14;
constexpr int keyArrowMargin = 8;

JsonRowLayout layoutRow(const QRect& r, const QModelIndex& index, const QFont& font)
{
    JsonRowLayout l;
    const QFontMetrics fm(font);
    int x = r.left();
    l.arrow = QRect(x, r.top(), TreeRowView::arrowSpace, r.height());
    x += TreeRowView::arrowSpace;
    l.positionText = index.data(JsonTreeModel::PositionRole).toString();
    if (!l.positionText.isEmpty()) {
        const int w = fm.horizontalAdvance(l.positionText);
        l.position = QRect(x, r.top(), w, r.height());
        x += w;
    }
    const QVariant key = index.data(JsonTreeModel::KeyRole);
    if (key.isValid()) {
        l.keyText = key.toString();
        const int w = std::max(keyMinWidth, fm.horizontalAdvance(l.keyText));
        l.key = QRect(x, r.top(), w, r.height());
        x += w + keyArrowMargin;
        l.keyArrow = QRect(x, r.center().y() - keyArrowSize / 2, keyArrowSize, keyArrowSize);
        x += keyArrowSize + keyArrowMargin;
    }
    l.labelText = index.data(JsonTreeModel::LabelRole).toString();
    if (!l.labelText.isEmpty()) {
        const int w = fm.horizontalAdvance(l.labelText);
        l.label = QRect(x, r.top(), w, r.height());
        x += w;
    }
    l.valueText = index.data(JsonTreeModel::ValueTextRole).toString();
    if (!l.valueText.isEmpty()) {
        x += fm.horizontalAdvance(QLatin1Char(' '));
        l.value = QRect(x, r.top(), std::max(0, r.right() - x), r.height());
    }
    return l;
}

} // namespace

// ---------------------------------------------------------------- model

JsonTreeModel::JsonTreeModel(QObject* parent) : QAbstractItemModel(parent)
{ }

void JsonTreeModel::setRoot(std::unique_ptr<JsonNode> root)
{
    beginResetModel();
    root_ = std::move(root);
    endResetModel();
}

JsonNode* JsonTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<JsonNode*>(index.internalPointer()) : nullptr;
}

QModelIndex JsonTreeModel::indexOf(const JsonNode* node) const
{
    return node ? createIndex(node->row, 0, const_cast<JsonNode*>(node)) : QModelIndex();
}

void JsonTreeModel::setExpanded(JsonNode* node, bool expanded)
{
    if (!node || node->expanded == expanded) return;
    node->expanded = expanded;
    const QModelIndex i = indexOf(node);
    emit dataChanged(i, i);
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return root_ && row == 0 ? createIndex(0, 0, root_.get()) : QModelIndex();
    const JsonNode* p = nodeOf(parent);
    if (!p || row >= int(p->children.size())) return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex JsonTreeModel::parent(const QModelIndex& child) const
{
    const JsonNode* n = nodeOf(child);
    if (!n || !n->parent) return {};
    return createIndex(n->parent->row, 0, n->parent);
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return root_ ? 1 : 0;
    if (parent.column() != 0) return 0;
    const JsonNode* p = nodeOf(parent);
    return p ? int(p->children.size()) : 0;
}

int JsonTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool JsonTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

Qt::ItemFlags JsonTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // "Editable" only so that a read-only text field can be opened over a
    // key or a value for selecting text; nothing is ever written back.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant JsonTreeModel::data(const QModelIndex& index, int role) const
{
    const JsonNode* n = nodeOf(index);
    if (!n) return {};
    switch (role) {
    case Qt::DisplayRole:
        return JsonViewer::nodeRow(index);
    case PositionRole:
        return n->parent && n->parent->data.type == JsonType::array ? QStringLiteral("%1: ").arg(n->row) : QString();
    // Keys are field names: drawn with their bidirectional controls made
    // visible ("Copy key" still copies the key itself).
    case KeyRole:
        return n->data.key ? QVariant(visibleText(qs(*n->data.key))) : QVariant();
    case LabelRole:
        return labelOf(*n);
    case ValueTextRole:
        return n->expanded ? QString() : qs(n->data.toString());
    case ValueColorRole:
        return colorOf(*n);
    case TypeRole:
        return int(n->data.type);
    case KeyToolTipRole:
        if (n->data.key) {
            const QString k = qs(*n->data.key);
            if (charCount(k) >= 13) return visibleText(k);
        }
        return {};
    case ValueToolTipRole:
        if ((n->data.type == JsonType::string || n->data.type == JsonType::labelled) && !n->expanded) {
            const QString t = qs(n->data.toString());
            if (charCount(t) >= 17) return t;
        }
        return {};
    case ExpandedRole:
        return n->expanded;
    case NodeRole:
        return QVariant::fromValue(quintptr(n));
    default:
        return {};
    }
}

// ---------------------------------------------------------------- delegate

class JsonRowDelegate : public QStyledItemDelegate {
public:
    explicit JsonRowDelegate(JsonViewer* viewer) : QStyledItemDelegate(viewer), viewer_(viewer) { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const JsonRowLayout l = layoutRow(option.rect, index, viewer_->font_);
        if (index.model()->hasChildren(index))
            paintExpandArrow(painter, l.arrow, viewer_->arrowAngle(index), viewer_->arrowColor());
        QFont font = viewer_->font_;
        painter->setFont(font);
        const int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
        if (!l.positionText.isEmpty()) {
            painter->setPen(widget_colors::black);
            painter->drawText(l.position, flags, l.positionText);
        }
        if (!l.key.isNull()) {
            QFont kf = font;
            kf.setPixelSize(viewer_->keyPixelSize_);
            painter->setFont(kf);
            painter->setPen(viewer_->keyColor_);
            painter->drawText(l.key, flags, l.keyText);
            painter->setFont(font);
            paintVectorIcon(painter, l.keyArrow, VectorIcon::ARROW_RIGHT_ALT, widget_colors::grey);
        }
        if (!l.labelText.isEmpty()) {
            painter->setPen(widget_colors::black);
            painter->drawText(l.label, flags, l.labelText);
        }
        if (!l.valueText.isEmpty()) {
            painter->setPen(index.data(JsonTreeModel::ValueColorRole).value<QColor>());
            const QString shown = QFontMetrics(font).elidedText(l.valueText, Qt::ElideRight, l.value.width());
            painter->drawText(l.value, flags, shown);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(viewer_->columnWidth(0), viewer_->rowHeight());
    }

    // A read-only text field over the key or the value, for selecting text.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QStringLiteral("jsonSelectableText"));
        e->setReadOnly(true);
        e->setFrame(false);
        e->setFont(viewer_->font_);
        const bool onKey = editPart == Part::key;
        const QVariant key = index.data(JsonTreeModel::KeyRole);
        e->setText(onKey && key.isValid() ? key.toString() : index.data(JsonTreeModel::ValueTextRole).toString());
        QPalette pal = e->palette();
        pal.setColor(
            QPalette::Text, onKey ? viewer_->keyColor_ : index.data(JsonTreeModel::ValueColorRole).value<QColor>());
        e->setPalette(pal);
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex&) const override
    {
        if (auto* e = qobject_cast<QLineEdit*>(editor)) e->selectAll();
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override { }
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const JsonRowLayout l = layoutRow(option.rect, index, viewer_->font_);
        QRect r = editPart == Part::key ? l.key : l.value;
        if (editPart == Part::value) r.setRight(option.rect.right());
        editor->setGeometry(r);
    }

    enum class Part { key, value };
    mutable Part editPart = Part::value;

private:
    JsonViewer* viewer_;
};

// ---------------------------------------------------------------- viewer

JsonViewer::JsonViewer(ojson json, bool expanded, QWidget* parent)
    : TreeRowView(parent), model_(new JsonTreeModel(this)), keyColor_(widget_colors::cyan)
{
    setObjectName(QStringLiteral("jsonViewer"));
    font_ = font();
    font_.setPixelSize(fontPixelSize);
    keyPixelSize_ = fontPixelSize;
    setItemDelegate(new JsonRowDelegate(this));
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    connect(this, &TreeRowView::expansionChanged, this, [this](const QModelIndex& i, bool e) {
        if (model_->hasChildren(i)) model_->setExpanded(model_->nodeOf(i), e);
    });
    setJson(std::move(json), expanded);
}

void JsonViewer::setKeyStyle(const QColor& color, int pixelSize)
{
    keyColor_ = color;
    keyPixelSize_ = pixelSize;
    viewport()->update();
}

void JsonViewer::setJson(ojson json, bool expanded)
{
    json_ = std::make_shared<const ojson>(std::move(json));
    expanded_ = expanded;
    initNodes();
}

std::unique_ptr<JsonNode> JsonViewer::buildNode(
    const std::optional<std::string>& key, const ojson& value, JsonNode* parent, int row)
{
    auto node = std::make_unique<JsonNode>();
    node->data.key = key;
    node->data.element = &value;
    node->data.type = valueType(value);
    node->parent = parent;
    node->row = row;
    node->depth = parent ? parent->depth + 1 : 0;
    maxDepth_ = std::max(maxDepth_, node->depth);
    if (node->data.type == JsonType::array || node->data.type == JsonType::object) {
        node->expanded = expanded_ && !value.empty();
        node->children = buildChildrenNodes(value, node.get());
    }
    return node;
}

std::vector<std::unique_ptr<JsonNode>> JsonViewer::buildChildrenNodes(const ojson& values, JsonNode* parent)
{
    std::vector<std::unique_ptr<JsonNode>> out;
    out.reserve(values.size());
    int row = 0;
    if (values.is_object()) {
        for (auto it = values.begin(); it != values.end(); ++it)
            out.push_back(buildNode(it.key(), it.value(), parent, row++));
    } else {
        for (const auto& item : values) out.push_back(buildNode(std::nullopt, item, parent, row++));
    }
    return out;
}

void JsonViewer::initNodes()
{
    nodes_.clear();
    maxDepth_ = 0;
    // The root is always a map: a value of another kind is shown as an empty one.
    static const ojson emptyObject = ojson::object();
    const ojson& rootValue = json_->is_object() ? *json_ : emptyObject;
    auto root = std::make_unique<JsonNode>();
    root->data.element = &rootValue;
    root->data.type = JsonType::object;
    root->expanded = expanded_ && !rootValue.empty();
    root->children = buildChildrenNodes(rootValue, root.get());
    nodes_.push_back(root.get());
    model_->setRoot(std::move(root));
    if (expanded_) {
        expandAllQuietly();
        startInitialTurn();
    }
    updateColumnWidth();
}

void JsonViewer::setNodeExpanded(const JsonNode* node, bool expanded)
{
    const QModelIndex i = model_->indexOf(node);
    if (i.isValid() && model_->hasChildren(i)) setExpanded(i, expanded);
}

namespace {

// The JSON a person can paste: labelled leaves as their texts.
ojson withLeavesAsTexts(const ojson& v)
{
    if (v.is_binary()) {
        const std::optional<LabelledLeaf> leaf = readLabelledLeaf(v);
        return leaf ? ojson(leaf->text.toStdString()) : ojson();
    }
    if (!v.is_structured()) return v;
    ojson out = v.is_array() ? ojson::array() : ojson::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (v.is_array())
            out.push_back(withLeavesAsTexts(*it));
        else
            out[it.key()] = withLeavesAsTexts(it.value());
    }
    return out;
}

} // namespace

QString JsonViewer::valueAsJson(const JsonNode* node)
{
    if (!node || !node->data.element) return {};
    const ojson& v = *node->data.element;
    // JSON has no NaN or infinities: those are copied as the texts the service uses.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return qs(node->data.toString());
    const ojson plain = withLeavesAsTexts(v);
    return qs(plain.is_structured() ? plain.dump(2, ' ', false, ojson::error_handler_t::replace)
                                    : plain.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

QString JsonViewer::nodeRow(const QModelIndex& index)
{
    QString out = index.data(JsonTreeModel::PositionRole).toString();
    const QVariant key = index.data(JsonTreeModel::KeyRole);
    if (key.isValid()) out += key.toString() + QStringLiteral(" → ");
    out += index.data(JsonTreeModel::LabelRole).toString();
    const QString value = index.data(JsonTreeModel::ValueTextRole).toString();
    if (!value.isEmpty()) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char(' '))) out += QLatin1Char(' ');
        out += value;
    }
    return out.trimmed();
}

QMenu* JsonViewer::makeContextMenu(const QModelIndex& index, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("jsonContextMenu"));
    const JsonNode* node = model_->nodeOf(index);
    if (!node) return menu;
    QAction* copyValue = menu->addAction(QStringLiteral("Copy value"));
    copyValue->setObjectName(QStringLiteral("copyValueAction"));
    connect(copyValue, &QAction::triggered, this, [node] { QApplication::clipboard()->setText(valueAsJson(node)); });
    if (node->data.key) {
        const QString key = qs(*node->data.key);
        QAction* copyKey = menu->addAction(QStringLiteral("Copy key"));
        copyKey->setObjectName(QStringLiteral("copyKeyAction"));
        connect(copyKey, &QAction::triggered, this, [key] { QApplication::clipboard()->setText(key); });
    }
    return menu;
}

QRect JsonViewer::keyRect(const QModelIndex& index) const
{
    return layoutRow(visualRect(index), index, font_).key;
}

QRect JsonViewer::valueRect(const QModelIndex& index) const
{
    return layoutRow(visualRect(index), index, font_).value;
}

bool JsonViewer::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        QString tip;
        if (index.isValid()) {
            const JsonRowLayout l = layoutRow(visualRect(index), index, font_);
            if (l.key.contains(he->pos()))
                tip = index.data(JsonTreeModel::KeyToolTipRole).toString();
            else if (l.value.contains(he->pos()))
                tip = index.data(JsonTreeModel::ValueToolTipRole).toString();
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), tip, viewport());
        return true;
    }
    return TreeRowView::viewportEvent(event);
}

void JsonViewer::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
    if (!index.isValid()) return;
    setCurrentIndex(index);
    QMenu* menu = makeContextMenu(index, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void JsonViewer::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (const JsonNode* node = model_->nodeOf(currentIndex()))
            QApplication::clipboard()->setText(valueAsJson(node));
        return;
    }
    TreeRowView::keyPressEvent(event);
}

void JsonViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && !arrowRect(index).contains(pos)) {
        const JsonRowLayout l = layoutRow(visualRect(index), index, font_);
        auto* d = static_cast<JsonRowDelegate*>(itemDelegate());
        if (l.key.contains(pos)) {
            d->editPart = JsonRowDelegate::Part::key;
            edit(index);
            return;
        }
        if (!l.value.isNull() && l.value.contains(pos)) {
            d->editPart = JsonRowDelegate::Part::value;
            edit(index);
            return;
        }
    }
    TreeRowView::mouseDoubleClickEvent(event);
}

void JsonViewer::resizeEvent(QResizeEvent* event)
{
    TreeRowView::resizeEvent(event);
    updateColumnWidth();
}

void JsonViewer::updateColumnWidth()
{
    // As wide as the window plus the deepest indentation.
    header()->resizeSection(0, viewport()->width() + maxDepth_ * indentation());
}

} // namespace vantrel
