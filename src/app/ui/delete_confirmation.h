#pragma once
// The "Are you sure?" dialog before a delete: the text "This action can not be
// reverted." with "Cancel" (closes it) and a red "DELETE". The owner connects
// `confirm` and shows `dialog` with showCenteredDialog.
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

DeleteConfirmation deleteConfirmation(const DeleteConfirmationNames& names);

} // namespace vantrel
