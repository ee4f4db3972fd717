#include "firestore_model/collection_grid_data.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "firestore_model/add_on_tabs.h"
#include "firestore_model/display_text.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/my_value.h"

namespace vantrel {

namespace {
const QString kNoValue = QStringLiteral("-");
} // namespace

int CollectionGridData::columnIndex(const std::string& key) const
{
    const auto it = indexes.find(key);
    return it != indexes.end() ? it->second : -1;
}

int CollectionGridData::columnIndex(const QString& key) const
{
    return columnIndex(key.toStdString());
}

namespace {

bool namedLikeAddOn(std::string_view name)
{
    return name == "id" || name == "readTime" || name == "createTime" || name == "updateTime";
}

} // namespace

QString fieldColumnKey(const QString& fieldName)
{
    return namedLikeAddOn(fieldName.toStdString()) ? QStringLiteral("__%1__").arg(fieldName) : fieldName;
}

int CollectionGridData::fieldColumnIndex(const std::string& fieldName) const
{
    return namedLikeAddOn(fieldName) ? columnIndex("__" + fieldName + "__") : columnIndex(fieldName);
}

QString documentId(const QString& name)
{
    return name.section(QLatin1Char('/'), -1);
}

QString timeText(const std::optional<QString>& rfc3339)
{
    return rfc3339 ? timestampDisplayText(*rfc3339) : kNoValue;
}

int documentCount(const std::vector<RunQueryResponseElement>& documents)
{
    int n = 0;
    for (const auto& element : documents)
        if (element.document) ++n;
    return n;
}

namespace {

CollectionGridColumn addOnColumn(AddOnTabEnum tab)
{
    return {AddOnTabs::key(tab), AddOnTabs::title(tab), true, CollectionSortDirection::none, QString()};
}

// Puts a column at `at`, with "-" in the rows made so far.
void insertColumn(CollectionGridData& data, int at, CollectionGridColumn column)
{
    for (auto& [key, index] : data.indexes)
        if (index >= at) ++index;
    data.indexes[column.key.toStdString()] = at;
    data.columns.insert(data.columns.begin() + at, std::move(column));
    for (CollectionGridRow& row : data.rows)
        if (!row.pending) row.cells.insert(at, kNoValue);
}

} // namespace

CollectionGridData formattedData(
    const std::vector<RunQueryResponseElement>& documents, const std::optional<CollectionSort>& sort)
{
    CollectionGridData data;
    appendFormattedData(data, documents, 0, sort);
    return data;
}

void appendFormattedData(CollectionGridData& data, const std::vector<RunQueryResponseElement>& documents, size_t from,
    const std::optional<CollectionSort>& sort)
{
    const size_t first = data.rows.size();
    appendGridRows(data, documents, from, sort);
    for (size_t r = first; r < data.rows.size(); ++r) {
        CollectionGridRow& row = data.rows[r];
        row.cells = formatRow(data, documents[size_t(row.element)]);
        row.pending = false;
    }
}

void appendGridRows(CollectionGridData& data, const std::vector<RunQueryResponseElement>& documents, size_t from,
    const std::optional<CollectionSort>& sort)
{
    // The time columns stay last: field columns go in before them.
    if (data.columns.empty()) {
        for (AddOnTabEnum tab : {AddOnTabEnum::readTime, AddOnTabEnum::createTime, AddOnTabEnum::updateTime})
            data.columns.push_back(addOnColumn(tab));
    }
    if (data.indexes.size() != data.columns.size()) {
        data.indexes.clear();
        for (size_t c = 0; c < data.columns.size(); ++c) data.indexes[data.columns[c].key.toStdString()] = int(c);
    }
    const std::string idKey = AddOnTabs::key(AddOnTabEnum::id).toStdString();

    // The batch's new field columns are gathered apart and put in before the
    // time columns in one go at the end, so that a document with thousands of
    // fields costs the number of fields, not its square. Until then their
    // indexes already count from where the time columns start, while the time
    // columns' own entries are behind by the count added.
    std::vector<CollectionGridColumn> added;
    int fieldsEnd = int(data.columns.size()) - 3;

    if (from < documents.size()) data.rows.reserve(data.rows.size() + (documents.size() - from));
    for (size_t e = from; e < documents.size(); ++e) {
        const RunQueryResponseElement& element = documents[e];
        if (!element.document) continue;
        const QueryDocument& document = *element.document;
        if (!data.indexes.count(idKey)) {
            // Only before any field column, with the time columns alone.
            insertColumn(data, 0, addOnColumn(AddOnTabEnum::id));
            ++fieldsEnd;
        }

        // A field column keeps its place once made: later ones only push the time columns on.
        if (document.fields && document.fields->is_object()) {
            for (const auto& [name, value] : document.fields->items()) {
                if (data.fieldColumnIndex(name) >= 0) continue;
                const QString key = QString::fromStdString(name);
                CollectionGridColumn column{fieldColumnKey(key), key, false, CollectionSortDirection::none, key};
                if (namedLikeAddOn(name)) column.title = key + QStringLiteral(" (field)");
                if (sort && sort->fieldName == key) column.sort = sort->direction;
                data.indexes[column.key.toStdString()] = fieldsEnd + int(added.size());
                added.push_back(std::move(column));
                if (!MyValue(value).filterNotAllowed()) data.filterFields.push_back({key, value});
            }
        }

        CollectionGridRow row;
        row.key = FireValueKey{document.name.value_or(QString())};
        row.element = int(e);
        row.pending = true;
        data.rows.push_back(std::move(row));
    }

    if (added.empty()) return;
    const qsizetype count = qsizetype(added.size());
    data.columns.insert(
        data.columns.begin() + fieldsEnd, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    for (size_t c = size_t(fieldsEnd) + added.size(); c < data.columns.size(); ++c)
        data.indexes[data.columns[c].key.toStdString()] = int(c);
    // Rows made before this batch show "-" in the new columns.
    for (CollectionGridRow& row : data.rows)
        if (!row.pending) row.cells.insert(fieldsEnd, count, kNoValue);
}

QStringList formatRow(const CollectionGridData& data, const RunQueryResponseElement& element)
{
    QStringList cells(qsizetype(data.columns.size()), kNoValue);
    if (!element.document) return cells;
    const QueryDocument& document = *element.document;
    auto cell = [&](AddOnTabEnum tab) -> QString* {
        // In the order of AddOnTabEnum.
        static const std::string keys[]
            = {AddOnTabs::key(AddOnTabEnum::id).toStdString(), AddOnTabs::key(AddOnTabEnum::readTime).toStdString(),
                AddOnTabs::key(AddOnTabEnum::createTime).toStdString(),
                AddOnTabs::key(AddOnTabEnum::updateTime).toStdString()};
        const int c = data.columnIndex(keys[int(tab)]);
        return c >= 0 ? &cells[c] : nullptr;
    };
    if (QString* id = cell(AddOnTabEnum::id)) *id = documentId(document.name.value_or(QString()));
    if (document.fields && document.fields->is_object()) {
        for (const auto& [name, value] : document.fields->items()) {
            const int c = data.fieldColumnIndex(name);
            if (c < 0) continue;
            cells[c] = cellText(value);
        }
    }
    if (QString* read = cell(AddOnTabEnum::readTime)) *read = timeText(element.readTime);
    if (QString* created = cell(AddOnTabEnum::createTime)) *created = timeText(document.createTime);
    if (QString* updated = cell(AddOnTabEnum::updateTime)) *updated = timeText(document.updateTime);
    return cells;
}

nlohmann::ordered_json displayFields(const QueryDocument& document)
{
    return viewFields(document.fields ? &*document.fields : nullptr);
}

nlohmann::ordered_json jsonMap(const std::vector<RunQueryResponseElement>& documents)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(documents.size());
    // The ordered map finds a key by walking all keys before it: a set of the
    // ids keeps 10,000 documents from costing 50 million comparisons. A
    // repeated id replaces the first one's value in place, as out[id] would.
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(documents.size());
    for (const auto& element : documents) {
        if (!element.document) continue;
        std::string id = documentId(element.document->name.value_or(QString())).toStdString();
        nlohmann::ordered_json fields = displayFields(*element.document);
        const auto [it, added] = seen.try_emplace(id, members.size());
        if (added) {
            members.Container::emplace_back(std::move(id), std::move(fields));
        } else {
            members.Container::operator[](it->second).second = std::move(fields);
        }
    }
    return out;
}

} // namespace vantrel
