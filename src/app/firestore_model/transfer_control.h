#pragma once
// What a long transfer (an export or an import) and the screen that shows it
// share: the progress the transfer reports and the user's cancel, which the
// transfer checks between its requests.
#include <QObject>

namespace vantrel {

class TransferControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    // Reports `done` documents (and `extra`: sub-collection documents of an
    // export, documents skipped by an import).
    void report(qint64 done, qint64 extra = 0) { emit progressed(done, extra); }

signals:
    void progressed(qint64 done, qint64 extra);

private:
    bool cancelled_ = false;
};

} // namespace vantrel
