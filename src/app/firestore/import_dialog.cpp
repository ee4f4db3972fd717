#include "firestore/import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "firestore/file_choice.h"
#include "firestore_model/firestore_error_text.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "widgets/widget_colors.h"

namespace vantrel {

namespace {

QString number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

} // namespace

ImportDialog::ImportDialog(Firestore firestore, const QString& collectionPath, QWidget* parent)
    : QWidget(parent), firestore_(std::move(firestore))
{
    setObjectName(QStringLiteral("importDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(tr("Import documents"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);
    auto* about = new QLabel(tr("From a JSON Lines file in the export's form (every value kept exactly, "
                                "sub-collections included) or a JSON array of objects (types inferred; an "
                                "object's \"__id__\" member names its document)."),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);

    addChoices(layout, collectionPath);
    addProgress(layout);
    addButtons(layout);
}

void ImportDialog::addChoices(QVBoxLayout* layout, const QString& collectionPath)
{
    auto* form = new QFormLayout;
    auto* fileRow = new QHBoxLayout;
    file_ = new QLineEdit(this);
    file_->setObjectName(QStringLiteral("importFile"));
    fileRow->addWidget(file_, 1);
    auto* choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("importChooseFile"));
    connect(choose, &QPushButton::clicked, this, &ImportDialog::chooseFile);
    fileRow->addWidget(choose);
    form->addRow(tr("File"), fileRow);
    target_ = new QLineEdit(collectionPath, this);
    target_->setObjectName(QStringLiteral("importTarget"));
    form->addRow(tr("Into collection"), target_);
    policy_ = new QComboBox(this);
    policy_->setObjectName(QStringLiteral("importPolicy"));
    policy_->addItem(tr("Skip it"), int(ExistingDocumentPolicy::skip));
    policy_->addItem(tr("Overwrite it"), int(ExistingDocumentPolicy::overwrite));
    policy_->addItem(tr("Stop the import"), int(ExistingDocumentPolicy::stop));
    form->addRow(tr("When a document id exists"), policy_);
    layout->addLayout(form);

    timestamps_ = new QCheckBox(tr("Read RFC 3339 date-time texts as timestamps (JSON arrays)"), this);
    timestamps_->setObjectName(QStringLiteral("importTimestamps"));
    skipMalformed_ = new QCheckBox(tr("Skip malformed lines and import the rest"), this);
    skipMalformed_->setObjectName(QStringLiteral("importSkipMalformed"));
    dryRun_ = new QCheckBox(tr("Dry run: only report what would be written"), this);
    dryRun_->setObjectName(QStringLiteral("importDryRun"));
    layout->addWidget(timestamps_);
    layout->addWidget(skipMalformed_);
    layout->addWidget(dryRun_);
    auto* note = new QLabel(tr("Documents are written in commits of up to 500. If a commit fails, the import stops "
                               "there and the commits before it stay written."),
        this);
    note->setObjectName(QStringLiteral("importCommitNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::grey.name()));
    layout->addWidget(note);
}

void ImportDialog::addProgress(QVBoxLayout* layout)
{
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("importProgress"));
    progress_->setRange(0, 0);
    progress_->hide();
    layout->addWidget(progress_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("importStatus"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    reportView_ = new QPlainTextEdit(this);
    reportView_->setObjectName(QStringLiteral("importReport"));
    reportView_->setReadOnly(true);
    reportView_->hide();
    layout->addWidget(reportView_, 1);
    layout->addStretch(0);

}

void ImportDialog::addButtons(QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Close"), this);
    cancel_->setObjectName(QStringLiteral("importCancelButton"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (running_) {
            control_->cancel();
            cancel_->setEnabled(false);
            status_->setText(tr("Cancelling after the commit on its way…"));
            return;
        }
        closeDialog(this);
    });
    buttons->addWidget(cancel_);
    import_ = new QPushButton(tr("Import"), this);
    import_->setObjectName(QStringLiteral("importStartButton"));
    import_->setDefault(true);
    connect(import_, &QPushButton::clicked, this, &ImportDialog::start);
    buttons->addWidget(import_);
    layout->addLayout(buttons);
}

ImportDialog::~ImportDialog()
{
    // A closed panel stops its import before the next commit.
    if (control_) control_->cancel();
}

void ImportDialog::chooseFile()
{
    chooseFileInto(file_, tr("Import from"), tr("JSON Lines or JSON (*.jsonl *.ndjson *.json);;All files (*)"),
        QFileDialog::AcceptOpen);
}

QString ImportDialog::reportText(const ImportReport& report)
{
    QStringList lines;
    if (report.refused) {
        lines << tr("Nothing was written: %1 malformed line(s) in the file. Fix them, or tick \"Skip malformed "
                    "lines\" to import the other %2 document(s).")
                     .arg(number(report.problemCount), number(report.documents));
    } else if (report.dryRun) {
        lines << tr("Dry run: %1 document(s) would be written, %2 skipped as they exist; nothing was written.")
                     .arg(number(report.written), number(report.skipped));
    } else {
        lines << tr("Written: %1. Skipped: %2. Failed: %3.")
                     .arg(number(report.written), number(report.skipped), number(report.failed));
    }
    if (report.failure)
        lines << *report.failure
              << tr("The %1 commit(s) before it stay written; import again with \"Skip it\" to add the rest "
                    "without doubling any.")
                     .arg(report.commits);
    if (report.stoppedAt)
        lines << tr("Stopped at %1, which exists already; the commits before it stay written.").arg(*report.stoppedAt);
    if (report.cancelled) lines << tr("Cancelled; the commits made before stay written.");
    if (!report.refused && report.problemCount > 0)
        lines << tr("%1 malformed line(s) were skipped:").arg(number(report.problemCount));
    else if (report.problemCount > 0)
        lines << tr("Malformed lines:");
    for (const ImportProblem& p : report.problems) lines << QStringLiteral("  ") + p.text();
    if (report.problemCount > qint64(report.problems.size()))
        lines << tr("  … and %1 more").arg(number(report.problemCount - qint64(report.problems.size())));
    return lines.join(QLatin1Char('\n'));
}

void ImportDialog::start()
{
    if (running_) return;
    ImportOptions options;
    options.filePath = file_->text().trimmed();
    options.targetCollection = target_->text().trimmed();
    options.policy = ExistingDocumentPolicy(policy_->currentData().toInt());
    options.dryRun = dryRun_->isChecked();
    options.skipMalformed = skipMalformed_->isChecked();
    options.timestampsFromText = timestamps_->isChecked();
    if (options.filePath.isEmpty() || options.targetCollection.isEmpty()) {
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::red.name()));
        status_->setText(tr("Choose the file and the collection to import into."));
        return;
    }
    control_ = std::make_shared<TransferControl>();
    connect(control_.get(), &TransferControl::progressed, this, [this](qint64 written, qint64 skipped) {
        status_->setText(tr("%1 written, %2 skipped").arg(number(written), number(skipped)));
    });
    running_ = true;
    report_.reset();
    import_->setEnabled(false);
    cancel_->setText(tr("Cancel"));
    progress_->show();
    reportView_->hide();
    status_->setStyleSheet(QString());
    status_->setText(tr("Checking the file…"));
    const QString target = options.targetCollection;
    const bool dryRun = options.dryRun;
    runScreenTask(this, importFile(firestore_, options, control_),
        [this, target, dryRun](ImportReport report) {
            report_ = report;
            end();
            const bool wrote = !dryRun && report.written > 0;
            const bool clean = !report.refused && !report.failure && !report.stoppedAt && !report.cancelled;
            status_->setStyleSheet(clean ? QString() : QStringLiteral("color: %1;").arg(widget_colors::red.name()));
            status_->setText(clean ? tr("Import finished.") : tr("The import did not complete."));
            reportView_->setPlainText(reportText(report));
            reportView_->show();
            if (wrote) emit imported(target);
            emit finished();
        },
        {.onError =
                [this](const QString& message) {
                    end();
                    status_->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::red.name()));
                    status_->setText(message);
                    emit finished();
                },
            .errorText = firestoreErrorText});
}

void ImportDialog::end()
{
    running_ = false;
    import_->setEnabled(true);
    cancel_->setEnabled(true);
    cancel_->setText(tr("Close"));
    progress_->hide();
}

} // namespace vantrel
