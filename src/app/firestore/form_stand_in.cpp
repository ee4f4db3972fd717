#include "firestore/form_stand_in.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace vantrel {

FormStandIn::FormStandIn(const QString& title, const QString& detail, QWidget* parent) : QWidget(parent), title_(title)
{
    setObjectName(QStringLiteral("formStandIn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("formStandInTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(heading);
    auto* text = new QLabel(tr("This form comes in a later version of Vantrel."), this);
    text->setObjectName(QStringLiteral("formStandInText"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(theme::muted.name()));
    layout->addWidget(text);
    if (!detail.isEmpty()) {
        auto* more = new QLabel(detail, this);
        more->setObjectName(QStringLiteral("formStandInDetail"));
        more->setWordWrap(true);
        more->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(more);
    }
    layout->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("formStandInClose"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &FormStandIn::closed);
    layout->addWidget(close, 0, Qt::AlignRight);
}

} // namespace vantrel
