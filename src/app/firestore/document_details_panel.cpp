#include "firestore/document_details_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "firestore/document_card.h"
#include "firestore_model/create_document_field.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/theme.h"

namespace vantrel {

DocumentDetailsPanel::DocumentDetailsPanel(std::shared_ptr<CreateDocument> document, QWidget* parent)
    : QWidget(parent), document_(std::move(document))
{
    setObjectName(QStringLiteral("documentDetailsPanel"));
    setMinimumWidth(1000);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("documentDetailsBar"));
    bar->setStyleSheet(QStringLiteral("QWidget#documentDetailsBar { background: white; border-bottom: 1px solid %1; }")
                           .arg(theme::withOpacity(theme::primary, 0.2).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(bar);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("documentDetailsBack"));
    back->setArrowType(Qt::LeftArrow);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &DocumentDetailsPanel::close);
    row->addWidget(back);
    auto* title = new QLabel(tr("Document details"), bar);
    title->setObjectName(QStringLiteral("documentDetailsTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    row->addWidget(title, 1);
    layout->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    cardLayout_ = new QVBoxLayout(inner);
    cardLayout_->setContentsMargins(16, 16, 16, 16);
    cardLayout_->addStretch(1);
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    redraw();
}

void DocumentDetailsPanel::redraw()
{
    if (card_) {
        card_->hide();
        card_->deleteLater();
    }
    card_ = new DocumentCard(document_, true, true, cardLayout_->parentWidget());
    connect(card_, &DocumentCard::structureChanged, this, &DocumentDetailsPanel::structureChanged);
    connect(card_, &DocumentCard::valueEdited, this, &DocumentDetailsPanel::valueEdited);
    connect(card_, &DocumentCard::removeRequested, this, &DocumentDetailsPanel::removeRequested);
    connect(card_, &DocumentCard::fieldAdded, this, [this](const CreateDocumentField* field) { newField_ = field; });
    cardLayout_->insertWidget(0, card_);
    if (newField_) card_->focusField(std::exchange(newField_, nullptr));
}

void DocumentDetailsPanel::close()
{
    closeDialog(this);
}

} // namespace vantrel
