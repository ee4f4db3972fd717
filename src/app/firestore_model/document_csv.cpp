#include "firestore_model/document_csv.h"

#include "firestore_model/collection_grid_data.h"
#include "firestore_model/csv_writer.h"
#include "firestore_model/firestore_value.h"

namespace vantrel {

QStringList csvNullMarkers()
{
    return {QStringLiteral("\\N"), QStringLiteral("NULL"), QString()};
}

DocumentCsvColumn DocumentCsvColumn::addOn(AddOnTabEnum tab)
{
    static constexpr Kind kinds[] = {Kind::id, Kind::readTime, Kind::createTime, Kind::updateTime};
    return {kinds[int(tab)], QString(), AddOnTabs::title(tab), std::string()};
}

DocumentCsvColumn DocumentCsvColumn::ofField(const QString& name)
{
    QString title = name;
    bool likeAddOn = fieldColumnKey(name) != name;
    for (AddOnTabEnum tab : {AddOnTabEnum::id, AddOnTabEnum::readTime, AddOnTabEnum::createTime,
             AddOnTabEnum::updateTime})
        likeAddOn = likeAddOn || name == AddOnTabs::title(tab);
    if (likeAddOn) title += QStringLiteral(" (field)");
    return {Kind::field, name, title, name.toStdString()};
}

void CsvFieldUnion::add(const QueryDocument& document)
{
    if (!document.fields || !document.fields->is_object()) return;
    for (const auto& [name, value] : document.fields->items())
        if (seen_.insert(name).second) fields_.push_back(QString::fromStdString(name));
}

DocumentCsv::DocumentCsv(std::vector<DocumentCsvColumn> columns, QString nullMarker)
    : columns_(std::move(columns)), nullMarker_(std::move(nullMarker))
{
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].kind == DocumentCsvColumn::Kind::field) fieldColumns_.emplace(columns_[c].fieldKey, c);
}

void DocumentCsv::writeHeader(CsvWriter& writer) const
{
    writer.beginRecord();
    for (const DocumentCsvColumn& column : columns_) writer.addField(column.title);
}

namespace {

void addTime(CsvWriter& writer, const std::optional<QString>& rfc3339)
{
    if (!rfc3339) {
        writer.addUnquotedField(QString());
        return;
    }
    writer.addField(FirestoreValue::utcTimestampText(*rfc3339).value_or(*rfc3339));
}

} // namespace

void DocumentCsv::writeRecord(CsvWriter& writer, const RunQueryResponseElement& element) const
{
    writer.beginRecord();
    const QueryDocument* document = element.document ? &*element.document : nullptr;
    // The values in column order, found in one pass over the document's fields.
    thread_local std::vector<const nlohmann::ordered_json*> values;
    values.assign(columns_.size(), nullptr);
    if (document && document->fields && document->fields->is_object()) {
        for (const auto& [name, value] : document->fields->items()) {
            const auto it = fieldColumns_.find(name);
            if (it != fieldColumns_.end()) values[it->second] = &value;
        }
    }
    thread_local std::string text;
    for (size_t c = 0; c < columns_.size(); ++c) {
        switch (columns_[c].kind) {
        case DocumentCsvColumn::Kind::id:
            writer.addField(document ? documentId(document->name.value_or(QString())) : QString());
            break;
        case DocumentCsvColumn::Kind::readTime:
            addTime(writer, element.readTime);
            break;
        case DocumentCsvColumn::Kind::createTime:
            addTime(writer, document ? document->createTime : std::nullopt);
            break;
        case DocumentCsvColumn::Kind::updateTime:
            addTime(writer, document ? document->updateTime : std::nullopt);
            break;
        case DocumentCsvColumn::Kind::field:
            text.clear();
            if (!values[c]) {
                writer.addUnquotedField(QString());
            } else if (appendCsvField(*values[c], text)) {
                writer.addField(std::string_view(text));
            } else {
                writer.addUnquotedField(nullMarker_);
            }
            break;
        }
    }
}

} // namespace vantrel
