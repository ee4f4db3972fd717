#pragma once
// Ends a QSaveFile so that a failure keeps the system's reason.
#include <QSaveFile>
#include <QString>

namespace vantrel {

// Writes out what the file still buffers, then puts the file in place of the
// one it replaces. QSaveFile::commit alone reports a write that fails in its
// last flush (a full disk, a file-size limit) as "Unknown error"; flushing
// first keeps the reason ("No space left on device") in errorString(). False
// when the file was not put in place; the file it would replace is then kept
// as it was.
bool commitWhole(QSaveFile& file);

// The system's reason why a write to `device` failed. A write that fails
// while QFileDevice empties its buffer is reported as "Unknown error"; asking
// the system once more (a flush of what is left) brings its own reason.
QString writeFailureReason(QFileDevice& device);

} // namespace vantrel
