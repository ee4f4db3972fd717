#pragma once
// "Choose…" of the transfer panels: a file dialog that belongs to the panel
// (it goes when the panel goes) and puts the chosen path into the panel's box.
#include <QFileDialog>
#include <QString>

class QLineEdit;

namespace vantrel {

// Opens a file dialog over `edit`'s window starting at the path in `edit`;
// the file chosen replaces that path. `mode`: open an existing file or save one.
void chooseFileInto(QLineEdit* edit, const QString& caption, const QString& filter, QFileDialog::AcceptMode mode);

} // namespace vantrel
