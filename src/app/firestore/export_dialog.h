#pragma once
// "Export…": every document of the query on screen (collection, filter,
// sort) to a file: JSON Lines in the service's typed form (optionally with
// sub-collections) or CSV of every field with a chosen null marker. Shows progress (documents
// done of the query's count) and can be cancelled; a cancelled or failed
// export leaves no file. Closing the panel cancels a running export.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "core/task_slot.h"
#include "firestore_model/collection_export.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace vantrel {

class ExportDialog : public QWidget {
    Q_OBJECT
public:
    // `total`: the query's count, when known; `loaded`: the documents loaded so far.
    // Without a filter every document is exported in document id order (and,
    // when the grid is sorted, counted anew: the sorted count leaves out
    // documents without the field).
    ExportDialog(CollectionReference collection, nlohmann::ordered_json filter, std::optional<CollectionSort> sort,
        std::optional<qint64> total, int loaded, QWidget* parent = nullptr);
    ~ExportDialog() override;

    // The file name offered first: <collection id>.jsonl (or .csv) in the downloads folder.
    QString suggestedPath(ExportFormat format) const;
    ExportFormat format() const;
    bool running() const { return running_; }

    QLineEdit* pathEdit() const { return path_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* scopeLabel() const { return scope_; }

signals:
    // The export ended: written (true), or cancelled or failed (false).
    void finished(bool written);

private:
    void start();
    void choosePath();
    void showProgress(qint64 done, qint64 sub);
    void end(const QString& message, bool error);
    void showScope(int loaded, bool countFailed = false);
    // The parts of the panel, top to bottom.
    void addScope(QVBoxLayout* layout, int loaded);
    void addFormats(QVBoxLayout* layout);
    void addPath(QVBoxLayout* layout);
    void addProgress(QVBoxLayout* layout);
    void addButtons(QVBoxLayout* layout);

    CollectionReference collection_;
    nlohmann::ordered_json filter_;
    std::optional<CollectionSort> sort_;
    std::optional<qint64> total_;
    std::shared_ptr<TransferControl> control_;
    bool running_ = false;
    // The count of every document when the grid's sort leaves some out.
    async::TaskSlot count_;

    QRadioButton* jsonLines_ = nullptr;
    QRadioButton* csv_ = nullptr;
    QCheckBox* subcollections_ = nullptr;
    QComboBox* nullMarker_ = nullptr;
    QLabel* scope_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLabel* replaceHint_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vantrel
