#include "core/labelled_json.h"

namespace vantrel {

namespace {
// The binary subtype that marks a labelled leaf; the bytes are the label, a
// unit separator and the text, in UTF-8.
constexpr std::uint64_t kSubtype = 0x4C;
constexpr char kSeparator = '\x1F';
} // namespace

nlohmann::ordered_json labelledLeaf(std::string_view label, std::string_view text)
{
    nlohmann::ordered_json::binary_t::container_type bytes;
    bytes.reserve(label.size() + 1 + text.size());
    bytes.insert(bytes.end(), label.begin(), label.end());
    bytes.push_back(std::uint8_t(kSeparator));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return nlohmann::ordered_json::binary(std::move(bytes), kSubtype);
}

nlohmann::ordered_json labelledLeaf(const QString& label, const QString& text)
{
    const QByteArray l = label.toUtf8();
    const QByteArray t = text.toUtf8();
    return labelledLeaf(std::string_view(l.constData(), size_t(l.size())), std::string_view(t.constData(), size_t(t.size())));
}

std::optional<LabelledLeaf> readLabelledLeaf(const nlohmann::ordered_json& json)
{
    if (!json.is_binary()) return std::nullopt;
    const auto& binary = json.get_binary();
    if (!binary.has_subtype() || binary.subtype() != kSubtype) return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(binary.data()), qsizetype(binary.size()));
    const qsizetype at = bytes.indexOf(kSeparator);
    if (at < 0) return std::nullopt;
    return LabelledLeaf{QString::fromUtf8(bytes.left(at)), QString::fromUtf8(bytes.mid(at + 1))};
}

} // namespace vantrel
