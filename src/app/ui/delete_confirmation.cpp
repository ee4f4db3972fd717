#include "ui/delete_confirmation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/theme.h"

namespace vantrel {

DeleteConfirmation deleteConfirmation(const DeleteConfirmationNames& names, const QString& subject)
{
    auto* dialog = new QWidget;
    dialog->setObjectName(names.dialog);
    dialog->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QObject::tr("Are you sure?"), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    auto* text = new QLabel(QObject::tr("This action can not be reverted."), dialog);
    layout->addWidget(title);
    layout->addSpacing(10);
    if (!subject.isEmpty()) {
        auto* what = new QLabel(subject, dialog);
        what->setObjectName(QStringLiteral("deleteSubjectText"));
        what->setTextFormat(Qt::PlainText);
        what->setWordWrap(true);
        what->setMaximumWidth(600);
        layout->addWidget(what);
        layout->addSpacing(6);
    }
    layout->addWidget(text);
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QObject::tr("Cancel"), dialog);
    cancel->setObjectName(names.cancel);
    auto* confirm = textButton(QObject::tr("DELETE"), dialog);
    confirm->setObjectName(names.confirm);
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; }").arg(theme::error.name()));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    return {dialog, confirm};
}

} // namespace vantrel
