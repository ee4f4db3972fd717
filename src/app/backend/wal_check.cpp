/*
 * Reads an SQLite write-ahead log without changing it and tells whether frames of its current
 * round lie at or beyond the point where SQLite would stop reading. It checks the header, then
 * follows the checksum chain frame by frame, and after the first break only counts. No value means
 * nothing to report, which includes a missing, empty or unopenable log.
 */
#include "backend/wal_check.h"

#include <QFile>

#include <array>
#include <cstdint>

namespace vantrel {
namespace {

constexpr qint64 kHeaderBytes = 32;
constexpr qint64 kFrameHeaderBytes = 24;

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// SQLite's WAL checksum over `bytes` (a multiple of 8), continuing from `s`.
// The words are big-endian when the magic number's lowest bit is set, else
// little-endian.
void checksum(const uchar* bytes, qint64 size, bool bigEndianWords, std::array<quint32, 2>& s)
{
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        const uchar* p = bytes + i;
        quint32 x0 = bigEndian32(p);
        quint32 x1 = bigEndian32(p + 4);
        if (!bigEndianWords) {
            x0 = (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
            x1 = (quint32(p[7]) << 24) | (quint32(p[6]) << 16) | (quint32(p[5]) << 8) | quint32(p[4]);
        }
        // The second sum uses the first one just updated, so the order matters: from {0, 0}, words
        // 1 and 2 give 1, then 2 + 1 = 3. Overflow wraps, as the format expects.
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

} // namespace

std::optional<WalDamage> checkWriteAheadLog(const QString& walPath)
{
    QFile file(walPath);
    if (!file.exists() || file.size() == 0) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt; // SQLite will say why it cannot open it
    const QByteArray header = file.read(kHeaderBytes);
    auto damaged = [](qint64 readable, qint64 lost, QString what) {
        return std::optional<WalDamage>(WalDamage{readable, lost, std::move(what)});
    };
    if (header.size() < kHeaderBytes) return damaged(0, 0, QStringLiteral("its header is cut short"));
    const auto* h = reinterpret_cast<const uchar*>(header.constData());
    const quint32 magic = bigEndian32(h);
    // The lowest bit is masked out because it only selects the byte order of the checksum words.
    if ((magic & 0xFFFFFFFEu) != 0x377F0682u) return damaged(0, 0, QStringLiteral("its header is damaged"));
    const bool bigEndianWords = (magic & 1) != 0;
    const quint32 pageSize = bigEndian32(h + 8);
    std::array<quint32, 2> sum{0, 0};
    checksum(h, 24, bigEndianWords, sum);
    // A power of two has no bit in common with itself minus one: 4096 passes, 5000 does not. This
    // also bounds the frame buffer allocated below.
    const bool pageSizeOk = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if (!pageSizeOk || sum[0] != bigEndian32(h + 24) || sum[1] != bigEndian32(h + 28))
        return damaged(0, 0, QStringLiteral("its header is damaged"));
    const quint32 salt1 = bigEndian32(h + 16);
    const quint32 salt2 = bigEndian32(h + 20);

    const qint64 frameBytes = kFrameHeaderBytes + pageSize;
    QByteArray frame(frameBytes, Qt::Uninitialized);
    qint64 index = 0;
    qint64 readable = 0; // up to the last commit frame SQLite takes
    bool stopped = false; // SQLite stops reading at the first bad frame
    qint64 lost = 0;
    qint64 firstBad = -1;
    // An incomplete frame at the end stops the loop and is not counted.
    while (file.read(frame.data(), frameBytes) == frameBytes) {
        const auto* f = reinterpret_cast<const uchar*>(frame.constData());
        // SQLite restarts a log from its beginning with new salts, so frames with other salts are
        // leftovers of an earlier round and no loss.
        const bool ourRound = bigEndian32(f + 8) == salt1 && bigEndian32(f + 12) == salt2;
        if (!stopped) {
            // Each sum continues from the previous frame's, the first from the header's. Working
            // on a copy keeps `sum` at the last good frame.
            std::array<quint32, 2> next = sum;
            checksum(f, 8, bigEndianWords, next);
            checksum(f + kFrameHeaderBytes, pageSize, bigEndianWords, next);
            const bool whole = ourRound && bigEndian32(f) != 0 && next[0] == bigEndian32(f + 16)
                && next[1] == bigEndian32(f + 20);
            if (whole) {
                sum = next;
                ++index;
                if (bigEndian32(f + 4) != 0) readable = index; // a commit frame
                continue;
            }
            stopped = true;
            firstBad = index;
            // A frame of this round that fails its checksum is damaged itself.
            if (ourRound) ++lost;
        } else if (ourRound) {
            ++lost;
        }
        ++index;
    }
    if (lost == 0) return std::nullopt;
    // With five frames of this round, a commit in the second and damage in the third, readable is
    // 2, lost is 3 and the text says "frame 3 of 5".
    return damaged(readable, lost,
        QStringLiteral("frame %1 of %2 does not match its checksum").arg(firstBad + 1).arg(index));
}

} // namespace vantrel
