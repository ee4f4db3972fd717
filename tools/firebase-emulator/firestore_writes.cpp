#include "firestore_writes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "api_error.h"

namespace emulator {

namespace {

// Staged writes of one commit: nothing reaches the database unless every
// write succeeds.
struct Staging {
    std::map<DocKey, StoredDocument>& docs;
    std::map<DocKey, std::optional<StoredDocument>> changes;

    const StoredDocument* find(const DocKey& key) const
    {
        auto c = changes.find(key);
        if (c != changes.end()) return c->second ? &*c->second : nullptr;
        auto d = docs.find(key);
        return d == docs.end() ? nullptr : &d->second;
    }
};

void checkPrecondition(const Precondition& p, const StoredDocument* existing, const std::string& name)
{
    if (p.exists) {
        if (*p.exists && !existing) throw notFound("No document to update: " + name);
        if (!*p.exists && existing) throw alreadyExists("Document already exists: " + name);
    }
    if (p.updateTime) {
        if (!existing) throw notFound("No document to update: " + name);
        if (existing->updateTime != *p.updateTime)
            throw failedPrecondition("The document " + name + " was updated at " + formatMicros(existing->updateTime)
                + ", not at the required " + formatMicros(*p.updateTime) + ".");
    }
}

json numberAdd(const json& current, const json& operand)
{
    const bool bothInt = current.contains("integerValue") && operand.contains("integerValue");
    if (bothInt) {
        const int64_t a = std::stoll(current["integerValue"].get<std::string>());
        const int64_t b = std::stoll(operand["integerValue"].get<std::string>());
        int64_t r;
        if (__builtin_add_overflow(a, b, &r))
            r = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return json{{"integerValue", std::to_string(r)}};
    }
    auto toDouble = [](const json& v) {
        if (v.contains("integerValue")) return static_cast<double>(std::stoll(v["integerValue"].get<std::string>()));
        const json& d = v["doubleValue"];
        if (d.is_string()) return d == "NaN" ? std::nan("") : d == "Infinity" ? INFINITY : -INFINITY;
        return d.get<double>();
    };
    const double r = toDouble(current) + toDouble(operand);
    if (std::isnan(r)) return json{{"doubleValue", "NaN"}};
    if (std::isinf(r)) return json{{"doubleValue", r > 0 ? "Infinity" : "-Infinity"}};
    return json{{"doubleValue", r}};
}

// REQUEST_TIME: the commit time to the millisecond, the same for every
// transform of the commit.
json requestTime(int64_t commitTime)
{
    const int32_t millis = static_cast<int32_t>(commitTime % 1000000 / 1000);
    return json{{"timestampValue", formatTimestamp(commitTime / 1000000, millis * 1000000, false)}};
}

// Exact equality of normalised values: maps regardless of the order of their
// keys, doubles by their bits (so that -0.0 replaces 0.0).
bool sameValue(const json& a, const json& b);

bool sameFields(const json& a, const json& b)
{
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !sameValue(it.value(), *other)) return false;
    }
    return true;
}

bool sameValue(const json& a, const json& b)
{
    const std::string& kind = a.begin().key();
    if (kind != b.begin().key()) return false;
    const json& va = a.begin().value();
    const json& vb = b.begin().value();
    if (kind == "mapValue") {
        static const json none = json::object();
        auto fa = va.find("fields"), fb = vb.find("fields");
        return sameFields(fa == va.end() ? none : *fa, fb == vb.end() ? none : *fb);
    }
    if (kind == "arrayValue") {
        const json& xa = *arrayValues(a);
        const json& xb = *arrayValues(b);
        if (xa.size() != xb.size()) return false;
        for (size_t i = 0; i < xa.size(); ++i)
            if (!sameValue(xa[i], xb[i])) return false;
        return true;
    }
    if (kind == "doubleValue" && va.is_number() && vb.is_number()) {
        return std::bit_cast<uint64_t>(va.get<double>()) == std::bit_cast<uint64_t>(vb.get<double>());
    }
    return va == vb;
}

// Applies field transforms to `fields`; gives the transform results.
json applyTransforms(json& fields, const json& transforms, int64_t commitTime, const std::string& where)
{
    json results = json::array();
    if (!transforms.is_array())
        throw invalidArgument("Invalid value at '" + where + "': expected a list of field transforms.");
    size_t i = 0;
    for (const auto& t : transforms) {
        const std::string at = where + "[" + std::to_string(i++) + "]";
        checkMembers(t,
            {"fieldPath", "setToServerValue", "increment", "maximum", "minimum", "appendMissingElements",
                "removeAllFromArray"},
            at);
        if (!t.contains("fieldPath") || !t["fieldPath"].is_string() || t.size() != 2)
            throw invalidArgument(
                "Invalid value at '" + at + "': a field transform needs fieldPath and one transform.");
        const FieldPath path = parseFieldPath(t["fieldPath"].get<std::string>());
        if (path.size() > size_t(kMaxValueDepth))
            throw invalidArgument("Invalid value at '" + at + ".field_path': the field would nest more than "
                + std::to_string(kMaxValueDepth) + " levels deep.");
        const json* current = findField(fields, path);
        json result;
        // The reply's transform result; the array transforms answer null.
        json reported;
        if (t.contains("setToServerValue")) {
            if (t["setToServerValue"] != "REQUEST_TIME")
                throw invalidArgument("Invalid value at '" + at + ".setToServerValue': only REQUEST_TIME is served.");
            result = requestTime(commitTime);
        } else if (t.contains("increment") || t.contains("maximum") || t.contains("minimum")) {
            const char* kind = t.contains("increment") ? "increment" : t.contains("maximum") ? "maximum" : "minimum";
            const json operand = normalizeValue(t[kind], at + "." + kind);
            if (valueType(operand) != ValueType::Number)
                throw invalidArgument("Invalid value at '" + at + "." + kind + "': the operand must be a number.");
            const bool numeric = current && valueType(*current) == ValueType::Number;
            if (std::string(kind) == "increment")
                result = numeric ? numberAdd(*current, operand) : operand;
            else if (!numeric)
                result = operand;
            else if (isNaNValue(*current) || isNaNValue(operand))
                result = json{{"doubleValue", "NaN"}};
            else {
                // Equal values (3 and 3.0, 0 and -0.0) leave the stored one.
                const int c = compareValues(*current, operand);
                result = (std::string(kind) == "maximum" ? c >= 0 : c <= 0) ? *current : operand;
            }
        } else {
            const bool append = t.contains("appendMissingElements");
            const json operand
                = normalizeValue(json{{"arrayValue", t[append ? "appendMissingElements" : "removeAllFromArray"]}}, at);
            json values = json::array();
            if (current && arrayValues(*current)) values = *arrayValues(*current);
            const json* changes = arrayValues(operand);
            if (append) {
                for (const auto& e : *changes) {
                    bool present = false;
                    for (const auto& v : values) present = present || valuesEqual(v, e);
                    if (!present) values.push_back(e);
                }
            } else {
                json kept = json::array();
                for (const auto& v : values) {
                    bool removed = false;
                    for (const auto& e : *changes) removed = removed || valuesEqual(v, e);
                    if (!removed) kept.push_back(v);
                }
                values = std::move(kept);
            }
            result = values.empty() ? json{{"arrayValue", json::object()}}
                                    : json{{"arrayValue", json{{"values", values}}}};
            reported = json{{"nullValue", nullptr}};
        }
        setField(fields, path, result);
        results.push_back(reported.is_null() ? std::move(result) : std::move(reported));
    }
    return results;
}
} // namespace

std::vector<Write> parseWrites(const std::string& db, const json& body)
{
    checkMembers(body, {"writes", "transaction"}, "request");
    json writes = json::array();
    if (body.contains("writes")) {
        if (!body["writes"].is_array()) throw invalidArgument("Invalid value at 'writes': expected a list.");
        writes = body["writes"];
    }
    std::vector<Write> parsed;
    for (size_t i = 0; i < writes.size(); ++i) {
        const json& w = writes[i];
        const std::string at = "writes[" + std::to_string(i) + "]";
        checkMembers(w, {"update", "delete", "transform", "updateMask", "updateTransforms", "currentDocument"}, at);
        const int kinds = int(w.contains("update")) + int(w.contains("delete")) + int(w.contains("transform"));
        if (kinds != 1)
            throw invalidArgument(
                "Invalid value at '" + at + "': a write holds exactly one of update, delete, transform.");
        Write p;
        if (w.contains("update")) {
            const json& doc = w["update"];
            checkMembers(doc, {"name", "fields", "createTime", "updateTime"}, at + ".update");
            if (!doc.contains("name") || !doc["name"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".update.name': a document name is required.");
            p.name = doc["name"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".update.name");
            if (doc.contains("fields") && !doc["fields"].is_null())
                p.fields = normalizeFields(doc["fields"], at + ".update.fields");
            else
                p.fields = json::object();
            if (w.contains("updateMask")) {
                checkMembers(w["updateMask"], {"fieldPaths"}, at + ".update_mask");
                std::vector<FieldPath> mask;
                const json paths = w["updateMask"].value("fieldPaths", json::array());
                if (!paths.is_array())
                    throw invalidArgument("Invalid value at '" + at + ".update_mask.field_paths': expected a list.");
                for (const auto& path : paths) {
                    if (!path.is_string())
                        throw invalidArgument("Invalid value at '" + at + ".update_mask.field_paths': expected texts.");
                    mask.push_back(parseFieldPath(path.get<std::string>()));
                }
                p.mask = std::move(mask);
            }
        } else if (w.contains("delete")) {
            if (!w["delete"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".delete': a document name is required.");
            if (w.contains("updateMask") || w.contains("updateTransforms"))
                throw invalidArgument("Invalid value at '" + at + "': a delete cannot carry updateMask or transforms.");
            p.name = w["delete"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".delete");
            p.isDelete = true;
        } else {
            if (w.contains("updateMask"))
                throw invalidArgument("Invalid value at '" + at + "': updateMask goes only with update.");
            const json& t = w["transform"];
            checkMembers(t, {"document", "fieldTransforms"}, at + ".transform");
            if (!t.contains("document") || !t["document"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".transform.document': a document name is required.");
            p.name = t["document"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".transform.document");
            p.isTransformOnly = true;
            p.transforms = t.value("fieldTransforms", json::array());
        }
        if (w.contains("updateTransforms")) p.transforms = w["updateTransforms"];
        if (w.contains("currentDocument")) p.pre = preconditionFromJson(w["currentDocument"], at + ".current_document");
        parsed.push_back(std::move(p));
    }
    return parsed;
}

json applyWrites(DocumentMap& docs, std::vector<Write> parsed, int64_t commitTime)
{
    Staging staging{docs, {}};
    json results = json::array();
    for (size_t i = 0; i < parsed.size(); ++i) {
        Write& p = parsed[i];
        const StoredDocument* existing = staging.find(p.key);
        checkPrecondition(p.pre, existing, p.name);
        if (p.isDelete) {
            staging.changes[p.key] = std::nullopt;
            results.push_back(json::object());
            continue;
        }
        if (p.isTransformOnly && !existing && p.pre.exists.value_or(false))
            throw notFound("No document to update: " + p.name);
        StoredDocument next;
        next.createTime = existing ? existing->createTime : commitTime;
        if (p.isTransformOnly) {
            next.fields = existing ? existing->fields : json::object();
        } else if (p.mask) {
            next.fields = existing ? existing->fields : json::object();
            for (const auto& path : *p.mask) {
                if (isNamePath(path)) throw invalidArgument("__name__ cannot be in an update mask.");
                if (const json* v = findField(p.fields, path))
                    setField(next.fields, path, *v);
                else
                    removeField(next.fields, path);
            }
        } else {
            next.fields = std::move(p.fields);
        }
        json transformResults;
        if (!p.transforms.is_null())
            transformResults = applyTransforms(
                next.fields, p.transforms, commitTime, "writes[" + std::to_string(i) + "].update_transforms");
        if (const size_t size = documentSize(relativeName(p.key), next.fields); size > kMaxDocumentSize)
            throw invalidArgument("Document \"" + p.name + "\" cannot be written because its size ("
                + std::to_string(size) + " bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
        if (valueDepth(next.fields) > kMaxValueDepth)
            throw invalidArgument("Document \"" + p.name + "\" cannot be written because its values nest more than "
                + std::to_string(kMaxValueDepth) + " levels deep.");
        // A write that changes nothing leaves the document, and its update
        // time, as they were.
        const bool unchanged = existing && sameFields(existing->fields, next.fields);
        json result = json{{"updateTime", formatMicros(unchanged ? existing->updateTime : commitTime)}};
        if (!transformResults.empty()) result["transformResults"] = std::move(transformResults);
        if (!unchanged) {
            next.updateTime = commitTime;
            staging.changes[p.key] = std::move(next);
        }
        results.push_back(std::move(result));
    }
    for (auto& [key, change] : staging.changes) {
        if (change)
            docs[key] = std::move(*change);
        else
            docs.erase(key);
    }
    return results;
}

} // namespace emulator
