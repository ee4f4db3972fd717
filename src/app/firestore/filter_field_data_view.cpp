#include "firestore/filter_field_data_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "firestore_model/my_value.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

namespace vantrel {

QWidget* labelledMenu(const QString& label, const QString& hint, const QStringList& entries,
    const std::optional<QString>& current, QComboBox** menu, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setMinimumWidth(200);
    layout->addWidget(text);
    auto* combo = new QComboBox(row);
    combo->setFixedWidth(240);
    takeWheelOnlyWhenFocused(combo);
    combo->setPlaceholderText(hint);
    combo->addItems(entries);
    combo->setCurrentIndex(current ? int(entries.indexOf(*current)) : -1);
    layout->addWidget(combo);
    layout->addStretch(1);
    *menu = combo;
    return row;
}

QWidget* fieldDropDown(
    const std::vector<FieldFilter>& choices, const std::optional<FieldPath>& current, QComboBox** menu, QWidget* parent)
{
    QStringList names;
    std::optional<QString> chosen;
    for (const FieldFilter& choice : choices) {
        names << choice.fieldPath;
        if (current && current->segments() == QStringList{choice.fieldPath}) chosen = choice.fieldPath;
    }
    QWidget* row
        = labelledMenu(QStringLiteral(" - Select field:"), QStringLiteral("Select field"), names, chosen, menu, parent);
    (*menu)->setObjectName(QStringLiteral("fieldMenu"));
    return row;
}

FilterFieldDataView::FilterFieldDataView(
    std::shared_ptr<QueryFieldFilter> filter, std::vector<FieldFilter> choices, QWidget* parent)
    : QWidget(parent), filter_(std::move(filter)), choices_(std::move(choices))
{
    setObjectName(QStringLiteral("filterFieldDataView"));
    setFixedWidth(kWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 4, 0, 4);
    // A filter read back from the tab has no sample: the field's choice gives it.
    if ((!filter_->sample.is_object() || filter_->sample.empty()) && filter_->field) {
        for (const FieldFilter& choice : choices_)
            if (filter_->field->segments() == QStringList{choice.fieldPath}) filter_->sample = choice.value;
    }
    if (filter_->text.isEmpty() && filter_->value) filter_->text = MyValue(*filter_->value).text();
    build();
}

QStringList FilterFieldDataView::fieldOptions() const
{
    return fieldOperators(comparedType(*filter_));
}

void FilterFieldDataView::build()
{
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    operatorMenu_ = nullptr;
    valueBox_ = nullptr;
    valueNote_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fieldDropDown(choices_, filter_->field, &fieldMenu_, body_));
    connect(fieldMenu_, &QComboBox::activated, this, &FilterFieldDataView::chooseField);
    if (filter_->field) {
        column->addWidget(labelledMenu(QStringLiteral(" - Select field operator:"),
            QStringLiteral("Select field operator to apply"), fieldOptions(), filter_->op, &operatorMenu_, body_));
        operatorMenu_->setObjectName(QStringLiteral("fieldOperatorMenu"));
        connect(operatorMenu_, &QComboBox::activated, this, &FilterFieldDataView::chooseOperator);
    }
    if (filter_->op) {
        valueBox_ = new QLineEdit(filter_->text, body_);
        valueBox_->setObjectName(QStringLiteral("filterValueBox"));
        valueBox_->setPlaceholderText(QStringLiteral("Enter Value"));
        column->addWidget(valueBox_);
        valueNote_ = new QLabel(body_);
        valueNote_->setObjectName(QStringLiteral("filterValueNote"));
        valueNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
        valueNote_->setWordWrap(true);
        column->addWidget(valueNote_);
        connect(valueBox_, &QLineEdit::textEdited, this, &FilterFieldDataView::valueEdited);
        if (!filter_->text.isEmpty()) {
            // Shows what an earlier text gives under the current operator.
            valueNote_->setText(applyValueText(*filter_, filter_->text));
        }
    }
    column->addStretch(1);
    layout_->addWidget(body_);
    setFixedHeight(filter_->op ? 180 : 130);
    emit heightChanged();
}

void FilterFieldDataView::chooseField(int index)
{
    if (index < 0 || index >= int(choices_.size())) return;
    const FieldFilter& choice = choices_[size_t(index)];
    filter_->field = FieldPath({choice.fieldPath}); // a column is one field, dots and all
    // The sample gives the type of the compared value, never the value itself.
    filter_->sample = choice.value;
    filter_->value.reset();
    filter_->op.reset();
    emit changed();
    // The menu that reported is replaced once its signal has returned.
    QTimer::singleShot(0, this, &FilterFieldDataView::build);
}

void FilterFieldDataView::chooseOperator(int index)
{
    const QStringList options = fieldOptions();
    if (index < 0 || index >= options.size()) return;
    filter_->op = options[index];
    // The value comes from the box alone: an empty box compares nothing.
    filter_->value.reset();
    if (!filter_->text.isEmpty()) applyValueText(*filter_, filter_->text);
    emit changed();
    QTimer::singleShot(0, this, &FilterFieldDataView::build);
}

void FilterFieldDataView::valueEdited(const QString& text)
{
    if (text.isEmpty()) {
        filter_->text.clear();
        filter_->value.reset();
        showValueMissing();
    } else {
        valueNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
        valueNote_->setText(applyValueText(*filter_, text));
    }
    emit changed();
}

bool FilterFieldDataView::checkValue()
{
    if (!filter_->op || !filter_->text.isEmpty()) return true;
    showValueMissing();
    return false;
}

void FilterFieldDataView::showValueMissing()
{
    if (!valueNote_) return;
    valueNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    valueNote_->setText(tr("Enter a value"));
}

} // namespace vantrel
