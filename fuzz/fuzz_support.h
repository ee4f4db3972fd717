#pragma once
// Shared by the fuzz targets: the input as text, a leading selector byte, and
// the rule that only the documented refusals may leave a parser. Any other
// exception is a finding, so it is left to escape and stop the run.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace fuzz {

// The input as bytes, owned (QByteArray::fromRawData would skip the copy but
// hide overreads past `size` from AddressSanitizer).
inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// JSON from the input, or a discarded value when it is not JSON.
inline nlohmann::ordered_json json(const std::uint8_t* data, std::size_t size)
{
    return nlohmann::ordered_json::parse(data, data + size, nullptr, false);
}

// Splits off the first byte to choose among the entry points of one target.
struct Selector {
    std::uint8_t choice = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline Selector select(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return {};
    return {data[0], data + 1, size - 1};
}

// Touches a text so that the optimiser keeps the code that built it.
inline void use(const QString& s)
{
    volatile qsizetype n = s.size();
    (void)n;
}

} // namespace fuzz
