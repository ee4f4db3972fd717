#include "ui/question_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common_ui.h"
#include "ui/notices.h"

namespace vantrel {

QuestionDialog questionDialog(
    const QuestionDialogNames& names, const QString& title, const QString& cancelText, const QString& confirmText)
{
    auto* dialog = new QWidget;
    dialog->setObjectName(names.dialog);
    dialog->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(heading);
    layout->addSpacing(10);
    auto* body = new QVBoxLayout;
    layout->addLayout(body);
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(cancelText, dialog);
    cancel->setObjectName(names.cancel);
    auto* confirm = textButton(confirmText, dialog);
    confirm->setObjectName(names.confirm);
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    return {dialog, body, cancel, confirm};
}

} // namespace vantrel
