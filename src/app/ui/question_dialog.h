#pragma once
// A small centred dialog that asks one thing: a bold title, a body the owner
// fills, and two buttons at the bottom right. The first button closes the
// dialog; the owner connects the second and shows `dialog` with
// showCenteredDialog.
#include <QString>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vantrel {

struct QuestionDialogNames {
    QString dialog;
    QString cancel;
    QString confirm;
};

struct QuestionDialog {
    QWidget* dialog;
    QVBoxLayout* body;
    QPushButton* cancel;
    QPushButton* confirm;
};

QuestionDialog questionDialog(const QuestionDialogNames& names, const QString& title, const QString& cancelText,
    const QString& confirmText);

} // namespace vantrel
