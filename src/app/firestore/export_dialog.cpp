#include "firestore/export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/visible_text.h"
#include "firestore/collection_data.h"
#include "firestore/file_choice.h"
#include "firestore_model/document_csv.h"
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

// Every document of `collection`, counted; closing the panel aborts the count.
QCoro::Task<qint64> countAll(CollectionReference collection, async::CancelToken cancel)
{
    auto counting = collection.count(nlohmann::ordered_json::object(), {}, std::move(cancel));
    const qint64 n = co_await counting;
    co_return n;
}

} // namespace

ExportDialog::ExportDialog(CollectionReference collection, nlohmann::ordered_json filter,
    std::optional<CollectionSort> sort, std::optional<qint64> total, int loaded, QWidget* parent)
    : QWidget(parent),
      collection_(std::move(collection)),
      filter_(std::move(filter)),
      sort_(std::move(sort)),
      total_(total)
{
    setObjectName(QStringLiteral("exportDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(tr("Export documents"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);

    addScope(layout, loaded);
    addFormats(layout);
    addPath(layout);
    addProgress(layout);
    addButtons(layout);
}

void ExportDialog::addScope(QVBoxLayout* layout, int loaded)
{
    const bool filtered = whereOf(filter_).has_value();
    const bool sorted = sort_ && sort_->direction != CollectionSortDirection::none;
    // The grid's count is that of its sorted query, which leaves out the
    // documents without the sorted field; every document is counted anew.
    if (!filtered && sorted) total_.reset();
    scope_ = new QLabel(this);
    scope_->setObjectName(QStringLiteral("exportScope"));
    scope_->setWordWrap(true);
    scope_->setTextFormat(Qt::PlainText);
    layout->addWidget(scope_);
    showScope(loaded);
    if (!filtered && sorted) {
        runScreenTask(
            count_, this,
            [collection = collection_](async::CancelToken cancel) { return countAll(collection, std::move(cancel)); },
            [this, loaded](qint64 count) {
                total_ = count;
                showScope(loaded);
                if (running_) progress_->setRange(0, int(std::min<qint64>(count, INT_MAX)));
            },
            {.onError = [this, loaded](const QString&) { showScope(loaded, true); }, .errorText = firestoreErrorText});
    }
}

void ExportDialog::addFormats(QVBoxLayout* layout)
{
    jsonLines_ = new QRadioButton(tr("JSON Lines: one document a line, every value kept exactly"), this);
    jsonLines_->setObjectName(QStringLiteral("exportJsonLines"));
    jsonLines_->setChecked(true);
    csv_ = new QRadioButton(tr("CSV: every field of every document, one record a document"), this);
    csv_->setObjectName(QStringLiteral("exportCsv"));
    auto* nullRow = new QHBoxLayout;
    nullRow->addSpacing(24);
    nullRow->addWidget(new QLabel(tr("Null as"), this));
    nullMarker_ = new QComboBox(this);
    nullMarker_->setObjectName(QStringLiteral("exportNullMarker"));
    for (const QString& marker : csvNullMarkers())
        nullMarker_->addItem(marker.isEmpty() ? tr("an empty field") : marker, marker);
    nullMarker_->setToolTip(tr("Written without quotes, so that a text of the same letters stays apart"));
    nullRow->addWidget(nullMarker_);
    nullRow->addStretch(1);
    subcollections_ = new QCheckBox(tr("Include sub-collections (JSON Lines only)"), this);
    subcollections_->setObjectName(QStringLiteral("exportSubcollections"));
    layout->addWidget(jsonLines_);
    layout->addWidget(csv_);
    layout->addLayout(nullRow);
    layout->addWidget(subcollections_);
}

void ExportDialog::addPath(QVBoxLayout* layout)
{
    auto* pathRow = new QHBoxLayout;
    path_ = new QLineEdit(suggestedPath(ExportFormat::jsonLines), this);
    path_->setObjectName(QStringLiteral("exportPath"));
    pathRow->addWidget(path_, 1);
    auto* choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("exportChoosePath"));
    connect(choose, &QPushButton::clicked, this, &ExportDialog::choosePath);
    pathRow->addWidget(choose);
    layout->addLayout(pathRow);
    replaceHint_ = new QLabel(tr("A file of that name exists; it is replaced only when the export completes."), this);
    replaceHint_->setObjectName(QStringLiteral("exportReplaceHint"));
    replaceHint_->setWordWrap(true);
    replaceHint_->setStyleSheet(QStringLiteral("color: %1;").arg(widget_colors::grey.name()));
    layout->addWidget(replaceHint_);
    auto updateHint = [this] { replaceHint_->setVisible(QFileInfo::exists(path_->text())); };
    connect(path_, &QLineEdit::textChanged, this, updateHint);
    updateHint();

    // The suggested name follows the format while the user has not typed one.
    auto formatChanged = [this] {
        const bool json = jsonLines_->isChecked();
        subcollections_->setEnabled(json);
        nullMarker_->setEnabled(!json);
        if (!json) subcollections_->setChecked(false);
        const ExportFormat other = json ? ExportFormat::csv : ExportFormat::jsonLines;
        if (path_->text() == suggestedPath(other)) path_->setText(suggestedPath(format()));
    };
    connect(jsonLines_, &QRadioButton::toggled, this, formatChanged);
    nullMarker_->setEnabled(false);
}

void ExportDialog::addProgress(QVBoxLayout* layout)
{
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("exportProgress"));
    progress_->hide();
    layout->addWidget(progress_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("exportStatus"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);
    layout->addStretch(1);
}

void ExportDialog::addButtons(QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Close"), this);
    cancel_->setObjectName(QStringLiteral("exportCancelButton"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (running_) {
            control_->cancel();
            cancel_->setEnabled(false);
            status_->setText(tr("Cancelling…"));
            return;
        }
        closeDialog(this);
    });
    buttons->addWidget(cancel_);
    export_ = new QPushButton(tr("Export"), this);
    export_->setObjectName(QStringLiteral("exportStartButton"));
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, &ExportDialog::start);
    connect(path_, &QLineEdit::returnPressed, this, &ExportDialog::start);
    buttons->addWidget(export_);
    layout->addLayout(buttons);
}

ExportDialog::~ExportDialog()
{
    // A closed panel stops its export; the file is then not written.
    if (control_) control_->cancel();
}

void ExportDialog::showScope(int loaded, bool countFailed)
{
    const bool filtered = whereOf(filter_).has_value();
    const bool sorted = sort_ && sort_->direction != CollectionSortDirection::none;
    QString what;
    if (!filtered) {
        what = tr("Every document of %1, in document id order").arg(visibleText(collection_.path()));
        if (sorted) what += tr(" (the grid's sort is not used: it leaves out documents without the sorted field)");
    } else {
        what = tr("The documents of %1 that match the filter").arg(visibleText(collection_.path()));
        if (sorted)
            what += tr(", in the grid's order (documents without the field %1 are not included)")
                        .arg(visibleText(sort_->fieldName));
    }
    if (total_)
        what += tr(": %1 documents.").arg(number(*total_));
    else if (!filtered && sorted && !countFailed)
        what += tr(" (counting…).");
    else
        what += tr(" (%1 loaded so far; the export reads them all).").arg(number(loaded));
    scope_->setText(what);
}

ExportFormat ExportDialog::format() const
{
    return csv_->isChecked() ? ExportFormat::csv : ExportFormat::jsonLines;
}

QString ExportDialog::suggestedPath(ExportFormat format) const
{
    const QString name
        = collection_.id() + (format == ExportFormat::csv ? QStringLiteral(".csv") : QStringLiteral(".jsonl"));
    return QDir(CollectionData::downloadDirectory()).filePath(name);
}

void ExportDialog::choosePath()
{
    const QString filter
        = format() == ExportFormat::csv ? tr("CSV files (*.csv)") : tr("JSON Lines files (*.jsonl *.ndjson)");
    chooseFileInto(path_, tr("Export to"), filter, QFileDialog::AcceptSave);
}

void ExportDialog::start()
{
    if (running_) return;
    const QString path = path_->text().trimmed();
    if (path.isEmpty()) {
        end(tr("Choose the file to write first."), true);
        return;
    }
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
        end(tr("Could not save %1: the folder could not be created").arg(QDir::toNativeSeparators(path)), true);
        return;
    }
    ExportRequest request;
    request.collectionPath = collection_.path();
    request.filter = filter_;
    request.sort = sort_;
    request.format = format();
    request.subcollections = request.format == ExportFormat::jsonLines && subcollections_->isChecked();
    request.filePath = path;
    request.nullMarker = nullMarker_->currentData().toString();

    control_ = std::make_shared<TransferControl>();
    connect(control_.get(), &TransferControl::progressed, this, &ExportDialog::showProgress);
    running_ = true;
    export_->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{jsonLines_, csv_, subcollections_, nullMarker_, path_})
        w->setEnabled(false);
    cancel_->setText(tr("Cancel"));
    progress_->setRange(0, total_ ? int(std::min<qint64>(*total_, INT_MAX)) : 0);
    progress_->setValue(0);
    progress_->show();
    showProgress(0, 0);
    runScreenTask(this, exportQuery(collection_.firestore(), request, control_),
        [this, path](ExportResult result) {
            if (result.cancelled) {
                end(tr("Export cancelled; no file was written."), false);
                emit finished(false);
                return;
            }
            QString text = tr("Exported %1 documents").arg(number(result.documents));
            if (result.subcollectionDocuments > 0)
                text += tr(" and %1 from sub-collections").arg(number(result.subcollectionDocuments));
            text += tr(" to %1").arg(QDir::toNativeSeparators(path));
            end(text, false);
            showSuccess(this, text);
            emit finished(true);
        },
        {.onError =
                [this](const QString& message) {
                    end(tr("The export failed; no file was written. %1").arg(message), true);
                    emit finished(false);
                },
            .errorText = firestoreErrorText});
}

void ExportDialog::showProgress(qint64 done, qint64 sub)
{
    if (total_ && progress_->maximum() > 0) progress_->setValue(int(std::min<qint64>(done, progress_->maximum())));
    QString text
        = total_ ? tr("%1 of %2 documents").arg(number(done), number(*total_)) : tr("%1 documents").arg(number(done));
    if (sub > 0) text += tr(", %1 from sub-collections").arg(number(sub));
    status_->setText(text);
}

void ExportDialog::end(const QString& message, bool error)
{
    running_ = false;
    export_->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{jsonLines_, csv_, path_}) w->setEnabled(true);
    subcollections_->setEnabled(jsonLines_->isChecked());
    nullMarker_->setEnabled(csv_->isChecked());
    cancel_->setEnabled(true);
    cancel_->setText(tr("Close"));
    progress_->hide();
    status_->setStyleSheet(error ? QStringLiteral("color: %1;").arg(widget_colors::red.name()) : QString());
    status_->setText(message);
    replaceHint_->setVisible(QFileInfo::exists(path_->text()));
}

} // namespace vantrel
