#include "firestore_documents.h"

#include <algorithm>

#include "api_error.h"

namespace emulator {

std::string relativeName(const DocKey& key)
{
    std::string out;
    for (const auto& s : key) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

bool hasPrefix(const DocKey& key, const DocKey& prefix)
{
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

int compareKeys(const DocKey& a, const DocKey& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int c = a[i].compare(b[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string documentName(const std::string& database, const DocKey& key)
{
    return database + "/documents/" + relativeName(key);
}

DocKey keyFromName(const std::string& database, const std::string& name, const std::string& where)
{
    const std::string root = database + "/documents/";
    if (name.compare(0, root.size(), root) != 0)
        throw invalidArgument(
            "Invalid value at '" + where + "': document name \"" + name + "\" is not a document of " + database + ".");
    DocKey key = splitString(std::string_view(name).substr(root.size()), '/');
    if (key.size() % 2 != 0)
        throw invalidArgument("Invalid value at '" + where + "': \"" + name
            + "\" is not a document name (it has an odd number of path segments).");
    for (const auto& id : key) validateId(id, "Document name \"" + name + "\"");
    if (name.size() > kMaxNameBytes)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is longer than 6 KiB.");
    if (key.size() > kMaxDepthSegments)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is nested more than 100 levels deep.");
    return key;
}

void validateId(const std::string& id, const std::string& what)
{
    if (id.empty()) throw invalidArgument(what + " has an empty path segment.");
    if (!isValidUtf8(id)) throw invalidArgument(what + " has an id that is not valid UTF-8.");
    if (id.size() > 1500) throw invalidArgument(what + " has an id longer than 1500 bytes.");
    if (id.find('/') != std::string::npos)
        throw invalidArgument(what + " has the id \"" + id + "\", which contains '/'.");
    if (id == "." || id == "..") throw invalidArgument(what + " has the id \"" + id + "\", which is not allowed.");
    if (id.size() >= 4 && id.compare(0, 2, "__") == 0 && id.compare(id.size() - 2, 2, "__") == 0)
        throw invalidArgument(what + " has the id \"" + id + "\": ids matching __.*__ are reserved.");
}

std::vector<FieldPath> parseMask(const std::vector<std::string>& paths)
{
    std::vector<FieldPath> out;
    for (const auto& p : paths) out.push_back(parseFieldPath(p));
    return out;
}

json documentJson(
    const std::string& database, const DocKey& key, const StoredDocument& doc, const std::vector<FieldPath>* mask)
{
    json out = json::object();
    out["name"] = documentName(database, key);
    if (mask) {
        json fields = json::object();
        for (const auto& path : *mask)
            if (const json* v = findField(doc.fields, path)) setField(fields, path, *v);
        if (!fields.empty()) out["fields"] = std::move(fields);
    } else if (!doc.fields.empty()) {
        out["fields"] = doc.fields;
    }
    out["createTime"] = formatMicros(doc.createTime);
    out["updateTime"] = formatMicros(doc.updateTime);
    return out;
}

} // namespace emulator
