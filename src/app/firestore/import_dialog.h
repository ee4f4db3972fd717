#pragma once
// "Import…": documents from a JSON Lines file (the export's form) or a JSON
// array of plain objects into a collection the user names, with the policy
// for ids that exist already (skip, overwrite, stop), a dry run that only
// reports, and leave to skip malformed lines. Shows progress and can be
// cancelled between commits; ends with what was written, skipped and failed.
#include <QString>
#include <QWidget>
#include <memory>

#include "admin/firestore/firestore.h"
#include "firestore_model/collection_import.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

class ImportDialog : public QWidget {
    Q_OBJECT
public:
    ImportDialog(Firestore firestore, const QString& collectionPath, QWidget* parent = nullptr);
    ~ImportDialog() override;

    bool running() const { return running_; }
    // What the last import reported (none before one ended).
    const std::optional<ImportReport>& report() const { return report_; }
    // The report as the dialog shows it.
    static QString reportText(const ImportReport& report);

    QLineEdit* fileEdit() const { return file_; }
    QLineEdit* targetEdit() const { return target_; }
    QComboBox* policyBox() const { return policy_; }
    QCheckBox* dryRunBox() const { return dryRun_; }
    QCheckBox* skipMalformedBox() const { return skipMalformed_; }
    QCheckBox* timestampsBox() const { return timestamps_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPlainTextEdit* reportView() const { return reportView_; }

signals:
    // Documents were written into `collectionPath` (not sent for a dry run).
    void imported(const QString& collectionPath);
    // The import ended (with a report, or with an error).
    void finished();

private:
    void start();
    void chooseFile();
    void end();
    // The parts of the panel, top to bottom.
    void addChoices(QVBoxLayout* layout, const QString& collectionPath);
    void addProgress(QVBoxLayout* layout);
    void addButtons(QVBoxLayout* layout);

    Firestore firestore_;
    std::shared_ptr<TransferControl> control_;
    std::optional<ImportReport> report_;
    bool running_ = false;

    QLineEdit* file_ = nullptr;
    QLineEdit* target_ = nullptr;
    QComboBox* policy_ = nullptr;
    QCheckBox* timestamps_ = nullptr;
    QCheckBox* skipMalformed_ = nullptr;
    QCheckBox* dryRun_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* reportView_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vantrel
