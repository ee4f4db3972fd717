#include "rest/error_body.h"

namespace vantrel::rest {

using json = nlohmann::ordered_json;

namespace {

QString textOf(const json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                                                 : QString();
}

} // namespace

QString ErrorBody::identityCode() const
{
    if (!oauthError.isEmpty()) return oauthError;
    return message.value_or(QString()).section(QStringLiteral(" : "), 0, 0).trimmed();
}

ErrorBody parseErrorBody(int httpStatus, const QByteArray& body)
{
    if (body.trimmed().isEmpty()) return parseErrorBody(httpStatus, json(json::value_t::discarded));
    return parseErrorBody(httpStatus, json::parse(body.constBegin(), body.constEnd(), nullptr, false));
}

ErrorBody parseErrorBody(int httpStatus, const json& body)
{
    ErrorBody out;
    out.httpStatus = httpStatus;
    out.code = httpStatus;
    if (body.is_discarded()) return out;
    out.json = body;
    const json* root = &body;
    if (root->is_array() && root->size() == 1) root = &(*root)[0];
    if (!root->is_object()) return out;
    const auto error = root->find("error");
    if (error == root->end()) return out;
    if (error->is_string()) {
        // The token service's OAuth form.
        out.oauthError = QString::fromStdString(error->get_ref<const std::string&>());
        if (root->contains("error_description")) out.message = textOf(*root, "error_description");
        return out;
    }
    if (!error->is_object()) return out;
    out.hasErrorObject = true;
    if (const auto m = error->find("message"); m != error->end() && m->is_string())
        out.message = QString::fromStdString(m->get_ref<const std::string&>());
    out.status = textOf(*error, "status");
    if (const auto code = error->find("code"); code != error->end()) {
        if (code->is_number_integer()) {
            out.code = int(code->get<qint64>());
        } else if (code->is_string()) {
            bool ok = false;
            const int parsed = QString::fromStdString(code->get_ref<const std::string&>()).toInt(&ok);
            if (ok) out.code = parsed;
        }
    }
    return out;
}

} // namespace vantrel::rest
