#include "firestore/file_choice.h"

#include <QLineEdit>

namespace vantrel {

void chooseFileInto(QLineEdit* edit, const QString& caption, const QString& filter, QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(edit->window(), caption, edit->text(), filter);
    dialog->setObjectName(QStringLiteral("fileChoiceDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!edit->text().isEmpty()) dialog->selectFile(edit->text());
    QObject::connect(dialog, &QFileDialog::fileSelected, edit, [edit](const QString& chosen) {
        if (!chosen.isEmpty()) edit->setText(chosen);
    });
    dialog->open();
}

} // namespace vantrel
