#include "rest/rest_document.h"

namespace vantrel::rest {

using json = nlohmann::ordered_json;

namespace {

std::optional<QString> optionalText(const json& object, const char* member, const char* what)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw FormatError(std::string("\"") + member + "\" of " + what + " is not a text");
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace

QString Document::id() const
{
    return name ? name->section(QLatin1Char('/'), -1) : QString();
}

Document documentOf(json document)
{
    if (!document.is_object()) throw FormatError("\"document\" is not an object");
    Document out;
    out.name = optionalText(document, "name", "a document");
    if (auto fields = document.find("fields"); fields != document.end() && !fields->is_null()) {
        if (!fields->is_object()) throw FormatError("\"fields\" of a document is not an object");
        for (const auto& [key, value] : fields->items())
            if (!value.is_object()) throw FormatError("the field \"" + key + "\" is not a value object");
        out.fields = std::move(*fields);
    }
    out.createTime = optionalText(document, "createTime", "a document");
    out.updateTime = optionalText(document, "updateTime", "a document");
    return out;
}

std::vector<Document> queryDocuments(const json& reply)
{
    if (!reply.is_array()) throw FormatError("the reply is not a list");
    std::vector<Document> out;
    for (const json& element : reply) {
        if (!element.is_object()) throw FormatError("an element is not an object");
        const auto document = element.find("document");
        if (document != element.end() && !document->is_null()) out.push_back(documentOf(*document));
    }
    return out;
}

} // namespace vantrel::rest
