#pragma once
// The "Are you sure?" dialog before a delete: what goes (when given, on a line
// of its own), the text "This action can not be reverted." with "Cancel"
// (closes it) and a red "DELETE". The owner connects `confirm` and shows
// `dialog` with showCenteredDialog.
#include <QString>

class QPushButton;
class QWidget;

namespace vantrel {

struct DeleteConfirmationNames {
    QString dialog;
    QString cancel;
    QString confirm;
};

struct DeleteConfirmation {
    QWidget* dialog;
    QPushButton* confirm;
};

// `subject` names what is deleted ("Document "toys" in categories will be
// deleted."); shown as plain text, in a label named "deleteSubjectText".
DeleteConfirmation deleteConfirmation(const DeleteConfirmationNames& names, const QString& subject = QString());

} // namespace vantrel
