#pragma once
// A JSON-like value shown as a collapsible tree, one line per node, with type
// labels, item counts and values coloured by type. Built on Qt's model/view:
// only the visible rows are laid out, so large documents open and scroll
// smoothly.
#include "widgets/tree_row_view.h"

#include <QAbstractItemModel>
#include <QFont>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace vantrel {

// `int`, `double` and `null` carry a trailing underscore: they are C++
// keywords or near them. `labelled` is a leaf of a kind JSON lacks
// (core/labelled_json.h): drawn as its text under its label.
enum class JsonType { object, array, string, int_, double_, boolean, null_, labelled };

struct JsonElement {
    std::optional<std::string> key; // map key; none for the root and list items
    const nlohmann::ordered_json* element = nullptr; // the value, inside the viewer's document
    JsonType type = JsonType::string;

    // "{...}", "[...]", a string between double quotes, null as null
    // without quotes, a labelled leaf as its text, anything else in its
    // standard text form.
    std::string toString() const;
};

struct JsonNode {
    JsonElement data;
    std::vector<std::unique_ptr<JsonNode>> children;
    bool expanded = false;
    JsonNode* parent = nullptr;
    int row = 0; // position among the parent's children
    int depth = 0; // 0 for the root
};

// The tree model over the nodes of a JsonViewer.
class JsonTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role : int {
        PositionRole = Qt::UserRole + 300, // "0: " under a list, else empty
        KeyRole, // the key as drawn (bidirectional controls made visible), or an invalid value
        LabelRole, // "Array [3]" / "Object [0]" or empty
        ValueTextRole, // the text form while collapsed, else empty
        ValueColorRole, // colour of the value text
        TypeRole, // int(JsonType)
        KeyToolTipRole, // the key as drawn when it has 13+ characters
        ValueToolTipRole, // a string's text form of 17+ characters
        ExpandedRole, // the node's expanded flag
        NodeRole, // const JsonNode* as quintptr
    };

    explicit JsonTreeModel(QObject* parent = nullptr);

    void setRoot(std::unique_ptr<JsonNode> root);
    JsonNode* root() const { return root_.get(); }
    JsonNode* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const JsonNode* node) const;
    void setExpanded(JsonNode* node, bool expanded);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::unique_ptr<JsonNode> root_;
};

class JsonViewer : public TreeRowView {
    Q_OBJECT
public:
    JsonViewer(nlohmann::ordered_json json, bool expanded, QWidget* parent = nullptr);

    // The kind of a value: anything unknown counts as `string`.
    static JsonType valueType(const nlohmann::ordered_json& value);

    // Replaces the inputs and builds the nodes again from scratch.
    void setJson(nlohmann::ordered_json json, bool expanded);

    const std::vector<JsonNode*>& nodes() const { return nodes_; }
    JsonTreeModel* jsonModel() const { return model_; }
    const nlohmann::ordered_json& json() const { return *json_; }

    void setKeyStyle(const QColor& color, int pixelSize);
    QColor keyColor() const { return keyColor_; }
    QFont rowFont() const { return font_; }

    // Opens or closes a node as its arrow does.
    void setNodeExpanded(const JsonNode* node, bool expanded);
    // The node's value as JSON text (what "Copy value" puts on the clipboard).
    static QString valueAsJson(const JsonNode* node);
    // The context menu of `index` ("Copy value", and "Copy key" for keyed nodes).
    QMenu* makeContextMenu(const QModelIndex& index, QWidget* parent);
    // The text of one row as a person reads it, e.g. `a → Array [3]`.
    static QString nodeRow(const QModelIndex& index);

    // Where the key and the value text of a row are drawn (viewport coordinates).
    QRect keyRect(const QModelIndex& index) const;
    QRect valueRect(const QModelIndex& index) const;

    static constexpr int fontPixelSize = 16;

protected:
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initNodes();
    std::vector<std::unique_ptr<JsonNode>> buildChildrenNodes(const nlohmann::ordered_json& values, JsonNode* parent);
    std::unique_ptr<JsonNode> buildNode(
        const std::optional<std::string>& key, const nlohmann::ordered_json& value, JsonNode* parent, int row);
    void applyExpansion(const QModelIndex& parent, const JsonNode* node);
    void updateColumnWidth();

    std::shared_ptr<const nlohmann::ordered_json> json_;
    bool expanded_ = false;
    std::vector<JsonNode*> nodes_;
    JsonTreeModel* model_;
    QColor keyColor_;
    QFont font_;
    int keyPixelSize_ = fontPixelSize;
    int maxDepth_ = 0;
    friend class JsonRowDelegate;
};

} // namespace vantrel
