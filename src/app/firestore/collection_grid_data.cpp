#include "firestore/collection_grid_data.h"

#include <QHash>

#include "core/date_format.h"
#include "firestore/add_on_tabs.h"
#include "firestore/display_text.h"
#include "firestore/my_string.h"
#include "firestore/my_value.h"

namespace vantrel {

namespace {
const QString kNoValue = QStringLiteral("-");
} // namespace

int CollectionGridData::columnIndex(const QString& key) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].key == key) return int(i);
    return -1;
}

QString documentId(const QString& name)
{
    return name.section(QLatin1Char('/'), -1);
}

QString timeText(const std::optional<QString>& rfc3339)
{
    if (!rfc3339) return kNoValue;
    const QDateTime dt = MyString::toDateTime(*rfc3339);
    return dt.isValid() ? VantrelDateFormat::toCurrentFormat(dt) : *rfc3339;
}

int documentCount(const std::vector<RunQueryResponseElement>& documents)
{
    int n = 0;
    for (const auto& element : documents)
        if (element.document) ++n;
    return n;
}

CollectionGridData formattedData(
    const std::vector<RunQueryResponseElement>& documents, const std::optional<CollectionSort>& sort)
{
    CollectionGridData data;
    QHash<QString, int> index;
    auto addHeaderIfNotPresent = [&](AddOnTabEnum tab) {
        const QString key = AddOnTabs::key(tab);
        if (index.contains(key)) return;
        index.insert(key, int(data.columns.size()));
        data.columns.push_back({key, AddOnTabs::title(tab), true, CollectionSortDirection::none});
    };

    struct Times {
        QString read, create, update;
    };
    std::vector<Times> times;
    data.rows.reserve(documents.size());
    times.reserve(documents.size());

    for (size_t e = 0; e < documents.size(); ++e) {
        const RunQueryResponseElement& element = documents[e];
        if (!element.document) continue;
        const QueryDocument& document = *element.document;
        addHeaderIfNotPresent(AddOnTabEnum::id);

        CollectionGridRow row;
        row.key = FireValueKey{document.name.value_or(QString())};
        row.element = int(e);
        row.cells.resize(qsizetype(data.columns.size()));
        row.cells[index.value(AddOnTabs::key(AddOnTabEnum::id))] = documentId(row.key.value);

        if (document.fields && document.fields->is_object()) {
            for (const auto& [name, value] : document.fields->items()) {
                const QString key = QString::fromStdString(name);
                auto found = index.constFind(key);
                if (found == index.constEnd()) {
                    CollectionGridColumn column{key, key, false, CollectionSortDirection::none};
                    if (sort && sort->fieldName == key) column.sort = sort->direction;
                    found = index.insert(key, int(data.columns.size()));
                    data.columns.push_back(std::move(column));
                    if (!MyValue(value).filterNotAllowed()) data.filterFields.push_back({key, value});
                }
                const int c = *found;
                if (row.cells.size() <= c) row.cells.resize(c + 1);
                if (!row.cells[c].isNull()) continue;
                const std::optional<nlohmann::ordered_json> shown = MyValue::displayValue(value);
                row.cells[c] = shown ? displayText(*shown) : kNoValue;
            }
        }
        times.push_back({timeText(element.readTime), timeText(document.createTime), timeText(document.updateTime)});
        data.rows.push_back(std::move(row));
    }
    addHeaderIfNotPresent(AddOnTabEnum::readTime);
    addHeaderIfNotPresent(AddOnTabEnum::createTime);
    addHeaderIfNotPresent(AddOnTabEnum::updateTime);

    const int readColumn = index.value(AddOnTabs::key(AddOnTabEnum::readTime));
    const int createColumn = index.value(AddOnTabs::key(AddOnTabEnum::createTime));
    const int updateColumn = index.value(AddOnTabs::key(AddOnTabEnum::updateTime));
    const qsizetype width = qsizetype(data.columns.size());
    for (size_t r = 0; r < data.rows.size(); ++r) {
        QStringList& cells = data.rows[r].cells;
        cells.resize(width);
        for (QString& cell : cells)
            if (cell.isNull()) cell = kNoValue;
        cells[readColumn] = times[r].read;
        cells[createColumn] = times[r].create;
        cells[updateColumn] = times[r].update;
    }
    return data;
}

nlohmann::ordered_json displayFields(const QueryDocument& document)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!document.fields || !document.fields->is_object()) return out;
    for (const auto& [name, value] : document.fields->items()) {
        std::optional<nlohmann::ordered_json> shown = MyValue::displayValue(value);
        out[name] = shown ? std::move(*shown) : nlohmann::ordered_json();
    }
    return out;
}

nlohmann::ordered_json jsonMap(const std::vector<RunQueryResponseElement>& documents)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& element : documents) {
        if (!element.document) continue;
        const QString id = documentId(element.document->name.value_or(QString()));
        out[id.toStdString()] = displayFields(*element.document);
    }
    return out;
}

} // namespace vantrel
