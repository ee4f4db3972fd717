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

void writeCsvHeader(CsvWriter& writer, const std::vector<DocumentCsvColumn>& columns)
{
    writer.beginRecord();
    for (const DocumentCsvColumn& column : columns) writer.addField(column.title);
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

void writeCsvRecord(CsvWriter& writer, const RunQueryResponseElement& element,
    const std::vector<DocumentCsvColumn>& columns, const QString& nullMarker)
{
    writer.beginRecord();
    const QueryDocument* document = element.document ? &*element.document : nullptr;
    const nlohmann::ordered_json* fields
        = document && document->fields && document->fields->is_object() ? &*document->fields : nullptr;
    for (const DocumentCsvColumn& column : columns) {
        switch (column.kind) {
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
        case DocumentCsvColumn::Kind::field: {
            const auto it = fields ? fields->find(column.fieldKey) : nlohmann::ordered_json::const_iterator();
            if (!fields || it == fields->end()) {
                writer.addUnquotedField(QString());
            } else if (const std::optional<QString> text = csvField(*it)) {
                writer.addField(*text);
            } else {
                writer.addUnquotedField(nullMarker);
            }
            break;
        }
        }
    }
}

} // namespace vantrel
