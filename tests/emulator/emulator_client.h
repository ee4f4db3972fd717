#pragma once
// Blocking JSON calls to a test's own emulator.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "support/emulator_process.h"

namespace vantrel::test {

using json = nlohmann::ordered_json;

struct Reply {
    int status = 0;
    json body; // null when the body is not JSON
    QByteArray raw;
};

inline Reply call(EmulatorProcess& emulator, const QByteArray& method, const QString& path, const json& body = nullptr,
    const QByteArray& authorization = "Bearer owner", const QByteArray& contentType = "application/json")
{
    Reply reply;
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    reply.status = emulator.request(method, path, payload, &reply.raw, contentType, authorization);
    reply.body = json::parse(reply.raw.toStdString(), nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

inline Reply callRaw(EmulatorProcess& emulator, const QByteArray& method, const QString& path,
    const QByteArray& payload, const QByteArray& authorization = "Bearer owner",
    const QByteArray& contentType = "application/json")
{
    Reply reply;
    reply.status = emulator.request(method, path, payload, &reply.raw, contentType, authorization);
    reply.body = json::parse(reply.raw.toStdString(), nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

// The "error" object of a reply, also when wrapped in a one-element array.
inline json errorOf(const Reply& reply)
{
    const json& b = reply.body;
    if (b.is_array() && b.size() == 1 && b[0].contains("error")) return b[0]["error"];
    if (b.is_object() && b.contains("error")) return b["error"];
    return nullptr;
}

inline std::string errorMessage(const Reply& reply)
{
    const json e = errorOf(reply);
    if (e.is_object() && e.contains("message")) return e["message"].get<std::string>();
    if (reply.body.is_object() && reply.body.contains("error_description"))
        return reply.body["error_description"].get<std::string>();
    return {};
}

} // namespace vantrel::test
