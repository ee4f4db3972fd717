#pragma once
// A look at SQLite's write-ahead log before SQLite opens it. SQLite reads
// frames from the start of the log and stops at the first one whose salt or
// checksum does not match, dropping it and every frame after it without a
// word; when the log is checkpointed next, those changes are gone for good.
// Frames of an earlier round of the log (another salt) and a last
// transaction that was never committed are left behind legitimately; a frame
// of the current round after the point where SQLite stops is damage.
#include <QString>
#include <optional>

namespace vantrel {

struct WalDamage {
    qint64 readableFrames = 0; // frames SQLite would still take
    qint64 lostFrames = 0; // frames of the current round after the damage
    QString what; // in words: where the damage is
};

// None when the log at `walPath` is missing, empty or whole.
std::optional<WalDamage> checkWriteAheadLog(const QString& walPath);

} // namespace vantrel
