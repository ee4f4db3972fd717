#include "firestore/document_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/visible_text.h"
#include "firestore/field_view.h"
#include "firestore_model/create_document.h"
#include "ui/common_ui.h"
#include "ui/theme.h"

namespace vantrel {

DocumentCard::DocumentCard(std::shared_ptr<CreateDocument> document, bool removable, bool expanded, QWidget* parent)
    : QFrame(parent), document_(std::move(document))
{
    setObjectName(QStringLiteral("documentCard"));
    // Never squeezed below its natural height: the form scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("QFrame#documentCard { background: white; border: 1px solid %1; border-radius: 6px; }")
                      .arg(theme::withOpacity(theme::primary, 0.2).name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);

    auto* arrow = new QToolButton(this);
    arrow->setObjectName(QStringLiteral("expandButton"));
    arrow->setAutoRaise(true);
    arrow->setCheckable(true);
    QLabel* idError = nullptr;
    layout->addLayout(header(arrow, removable, &idError));
    if (idError) layout->addWidget(idError);
    content_ = fieldRows();
    layout->addWidget(content_);

    connect(arrow, &QToolButton::toggled, this, &DocumentCard::setExpanded);
    arrow->setChecked(expanded);
    setExpanded(expanded);
}

QHBoxLayout* DocumentCard::header(QToolButton* arrow, bool removable, QLabel** idError)
{
    auto* header = new QHBoxLayout();
    header->addWidget(arrow);
    if (document_->idEditable) {
        header->addWidget(idInput(idError), 1);
    } else {
        auto* title = new QLabel(visibleText(document_->id), this);
        title->setObjectName(QStringLiteral("documentCardTitle"));
        title->setTextInteractionFlags(Qt::TextSelectableByMouse);
        title->setStyleSheet(QStringLiteral("font-weight: bold;"));
        header->addWidget(title, 1);
    }
    auto* add = textButton(tr("Add field"), this);
    add->setObjectName(QStringLiteral("addFieldButton"));
    connect(add, &QPushButton::clicked, this, [this] {
        const std::shared_ptr<CreateDocumentField> field = document_->addField();
        // The new row is shown, ready for its key.
        setExpanded(true);
        emit fieldAdded(field.get());
        emit structureChanged();
    });
    header->addWidget(add);
    if (removable) {
        auto* remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeDocumentButton"));
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        remove->setToolTip(tr("Remove document"));
        header->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, &DocumentCard::removeRequested);
    }
    return header;
}

QLineEdit* DocumentCard::idInput(QLabel** idError)
{
    // A new document: its id is typed here (empty: a new one when saving).
    auto* id = new QLineEdit(document_->id, this);
    id->setObjectName(QStringLiteral("documentIdInput"));
    id->setPlaceholderText(tr("Document Id (empty: a new one)"));
    id->setToolTip(tr("Document Id"));
    auto* error = new QLabel(this);
    error->setObjectName(QStringLiteral("documentIdError"));
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::error.name()));
    const auto showIdError = [this, error] {
        error->setText(document_->idError.value_or(QString()));
        error->setVisible(document_->idError.has_value());
    };
    showIdError();
    connect(id, &QLineEdit::textEdited, this, [this, showIdError](const QString& text) {
        document_->setId(text);
        showIdError();
        emit valueEdited();
    });
    *idError = error;
    return id;
}

QWidget* DocumentCard::fieldRows()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("documentFields"));
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(20, 0, 0, 0);
    fields->setSpacing(6);
    // A large map or list shows its first rows; the others are kept as they
    // are until shown.
    const size_t shown = std::min(document_->fields.size(), document_->shownFields);
    for (size_t i = 0; i < shown; ++i) fields->addWidget(fieldRow(document_->fields[i], content));
    if (shown < document_->fields.size()) {
        const size_t hidden = document_->fields.size() - shown;
        auto* more = textButton(tr("Show %1 more (%2 not shown)")
                                    .arg(std::min(hidden, CreateDocument::kShownFieldsStep))
                                    .arg(hidden),
            content);
        more->setObjectName(QStringLiteral("showMoreFieldsButton"));
        connect(more, &QPushButton::clicked, this, [this] {
            document_->shownFields += CreateDocument::kShownFieldsStep;
            emit structureChanged();
        });
        fields->addWidget(more, 0, Qt::AlignLeft);
    }
    return content;
}

FieldView* DocumentCard::fieldRow(const std::shared_ptr<CreateDocumentField>& field, QWidget* content)
{
    auto* view = new FieldView(field, content);
    connect(view, &FieldView::structureChanged, this, &DocumentCard::structureChanged);
    connect(view, &FieldView::valueEdited, this, &DocumentCard::onValueEdited);
    connect(view, &FieldView::fieldAdded, this, &DocumentCard::fieldAdded);
    const CreateDocumentField* raw = field.get();
    connect(view, &FieldView::removeRequested, this, [this, raw] {
        document_->removeField(raw);
        emit structureChanged();
    });
    return view;
}

bool DocumentCard::focusField(const CreateDocumentField* field)
{
    for (FieldView* view : findChildren<FieldView*>()) {
        if (view->field().get() != field) continue;
        // The row's own inputs come before those of a nested card.
        auto* inputs = view->findChild<QWidget*>(QStringLiteral("keyTypeView"));
        if (!inputs) return false;
        QWidget* input = inputs->findChild<QWidget*>(QStringLiteral("fieldKey"), Qt::FindDirectChildrenOnly);
        if (!input) input = inputs->findChild<QWidget*>(QStringLiteral("fieldType"), Qt::FindDirectChildrenOnly);
        if (!input) return false;
        input->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void DocumentCard::onValueEdited()
{
    // The card of a whole document brings every shown message up to date: an
    // edit may fix a parent map, or the other field of a duplicate key.
    if (!document_->type) {
        document_->recheckShown();
        for (FieldView* view : findChildren<FieldView*>()) view->showMessages();
    }
    emit valueEdited();
}

bool DocumentCard::isExpanded() const
{
    return !content_->isHidden();
}

void DocumentCard::setExpanded(bool expanded)
{
    const bool changed = content_->isHidden() == expanded;
    content_->setVisible(expanded);
    if (auto* arrow = findChild<QToolButton*>(QStringLiteral("expandButton"), Qt::FindDirectChildrenOnly)) {
        arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        if (arrow->isChecked() != expanded) arrow->setChecked(expanded);
    }
    if (changed) emit expandedChanged(expanded);
}

} // namespace vantrel
