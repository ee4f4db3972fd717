#pragma once
// Shared by the data tab, the collection grid and the filter builder: the
// fields a filter can be built on, and whether rows can be edited and deleted.
#include <QObject>
#include <QString>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel {

// A field the filter builder can offer, with one sample value (a REST value
// object) that tells the field's type. fieldPath is a grid column's name: one
// top-level field, even when the name holds dots.
struct FieldFilter {
    QString fieldPath;
    nlohmann::ordered_json value;
    bool operator==(const FieldFilter&) const = default;
};

class CollectionTableController : public QObject {
    Q_OBJECT
public:
    CollectionTableController(bool canDelete, bool canEdit, QObject* parent = nullptr);

    const std::vector<FieldFilter>& filterFields() const { return filterFields_; }
    bool canEdit() const { return canEdit_; }
    bool canDelete() const { return canDelete_; }
    void setCanEdit(bool on);
    void setCanDelete(bool on);

    // Replaces the filterable fields.
    void addColumns(std::vector<FieldFilter> list);

signals:
    void changed();

private:
    std::vector<FieldFilter> filterFields_;
    bool canEdit_;
    bool canDelete_;
};

} // namespace vantrel
