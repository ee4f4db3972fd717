#include "firestore/filter_field_data_view.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "firestore_model/my_value.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

namespace vantrel {

using Json = nlohmann::ordered_json;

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

QWidget* fieldDropDown(const std::vector<FilterFieldChoice>& choices, const std::optional<FieldPath>& current,
    std::function<void(const FieldPath&, const Json&)> onChosen, QComboBox** menu, QWidget* parent)
{
    QStringList names;
    for (const FilterFieldChoice& choice : choices) names << choice.text();
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(labelledMenu(QStringLiteral(" - Select field:"), QStringLiteral("Select field"), names,
        std::nullopt, menu, box));
    QComboBox* combo = *menu;
    combo->setObjectName(QStringLiteral("fieldMenu"));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setPlaceholderText(QStringLiteral("Select field"));
    combo->setToolTip(QStringLiteral("A field path: a.b is the field b inside the map a; `a.b` is the field named a.b"));
    combo->completer()->setCompletionMode(QCompleter::PopupCompletion);
    combo->completer()->setFilterMode(Qt::MatchContains);
    combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    if (current) {
        const int index = int(names.indexOf(current->formattedName()));
        if (index >= 0)
            combo->setCurrentIndex(index);
        else
            combo->setEditText(current->formattedName());
    } else {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
    }
    auto* note = new QLabel(box);
    note->setObjectName(QStringLiteral("fieldPathNote"));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    note->setWordWrap(true);
    note->hide();
    column->addWidget(note);
    // One reader for a pick and a typed path: the box's text.
    auto take = [combo, note, choices, onChosen, last = std::make_shared<QString>(
                                                         current ? current->formattedName() : QString())] {
        const QString text = combo->currentText().trimmed();
        if (text.isEmpty() || text == *last) return;
        for (const FilterFieldChoice& choice : choices)
            if (choice.text() == text) {
                note->hide();
                *last = text;
                onChosen(choice.path, choice.sample);
                return;
            }
        try {
            const FieldPath path = FieldPath::fromDotSeparatedString(text);
            note->hide();
            *last = text;
            Json sample = Json::object();
            for (const FilterFieldChoice& choice : choices)
                if (choice.path == path) sample = choice.sample;
            onChosen(path, sample);
        } catch (const std::exception&) {
            note->setText(QStringLiteral("\"%1\" is no field path: quote a name with dots, blanks or backquotes "
                                         "in backquotes (`a.b`), escaping ` and \\ inside with \\.")
                              .arg(text));
            note->show();
        }
    };
    QObject::connect(combo, &QComboBox::activated, combo, [take](int) { take(); });
    QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, combo, take);
    return box;
}

FilterFieldDataView::FilterFieldDataView(std::shared_ptr<QueryFieldFilter> filter,
    std::vector<FilterFieldChoice> choices, FilterValueContext context, QWidget* parent)
    : QWidget(parent), filter_(std::move(filter)), choices_(std::move(choices)), context_(std::move(context))
{
    setObjectName(QStringLiteral("filterFieldDataView"));
    setFixedWidth(kWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 4, 0, 4);
    // A filter read back from the tab has no sample: the field's choice gives it.
    if ((!filter_->sample.is_object() || filter_->sample.empty()) && filter_->field) {
        for (const FilterFieldChoice& choice : choices_)
            if (choice.path == *filter_->field) filter_->sample = choice.sample;
    }
    if (filter_->text.isEmpty() && filter_->value) {
        if (const std::optional<ValueInputText> typed = valueInputText(*filter_->value, context_.database)) {
            filter_->text = typed->text;
        } else {
            filter_->text = MyValue(*filter_->value).text();
        }
    }
    build();
}

QStringList FilterFieldDataView::fieldOptions() const
{
    return fieldOperators(filter_->field);
}

FilterFieldDataView::~FilterFieldDataView()
{
    silence(body_);
}

void FilterFieldDataView::silence(QWidget* body)
{
    // A box losing the focus as it goes would report its text once more.
    if (!body) return;
    for (QWidget* w : body->findChildren<QWidget*>()) w->blockSignals(true);
}

void FilterFieldDataView::build()
{
    if (body_) {
        silence(body_);
        body_->hide();
        body_->deleteLater();
    }
    operatorMenu_ = nullptr;
    kindMenu_ = nullptr;
    valueBox_ = nullptr;
    valueNote_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fieldDropDown(
        choices_, filter_->field, [this](const FieldPath& path, const Json& sample) { chooseField(path, sample); },
        &fieldMenu_, body_));
    if (filter_->field) {
        column->addWidget(labelledMenu(QStringLiteral(" - Select field operator:"),
            QStringLiteral("Select field operator to apply"), fieldOptions(), filter_->op, &operatorMenu_, body_));
        operatorMenu_->setObjectName(QStringLiteral("fieldOperatorMenu"));
        connect(operatorMenu_, &QComboBox::activated, this, &FilterFieldDataView::chooseOperator);
    }
    if (filter_->op) {
        auto* valueRow = new QWidget(body_);
        auto* row = new QHBoxLayout(valueRow);
        row->setContentsMargins(0, 0, 0, 0);
        kindMenu_ = new QComboBox(valueRow);
        kindMenu_->setObjectName(QStringLiteral("filterKindMenu"));
        kindMenu_->setToolTip(tr("What the value is typed as"));
        takeWheelOnlyWhenFocused(kindMenu_);
        const ValueInputKind kind = valueKind(*filter_);
        const std::vector<ValueInputKind>& kinds = filterValueKinds();
        for (ValueInputKind k : kinds) kindMenu_->addItem(valueKindLabel(k));
        kindMenu_->setCurrentIndex(int(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin()));
        // The document id is compared with references only.
        kindMenu_->setEnabled(!isDocumentIdField(*filter_->field));
        connect(kindMenu_, &QComboBox::activated, this, &FilterFieldDataView::chooseKind);
        row->addWidget(kindMenu_);
        valueBox_ = new QLineEdit(filter_->text, valueRow);
        valueBox_->setObjectName(QStringLiteral("filterValueBox"));
        valueBox_->setPlaceholderText(isListOperator(filter_->op) ? tr("Enter Values: a, b or [\"a\", \"b\"]")
                                                                 : QStringLiteral("Enter Value"));
        valueBox_->setEnabled(kind != ValueInputKind::NULL_VALUE);
        row->addWidget(valueBox_, 1);
        column->addWidget(valueRow);
        valueNote_ = new QLabel(body_);
        valueNote_->setObjectName(QStringLiteral("filterValueNote"));
        valueNote_->setTextFormat(Qt::PlainText);
        valueNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
        valueNote_->setWordWrap(true);
        column->addWidget(valueNote_);
        connect(valueBox_, &QLineEdit::textEdited, this, &FilterFieldDataView::valueEdited);
        // Shows what an earlier text gives under the current operator and kind.
        if (!filter_->text.isEmpty() || kind == ValueInputKind::NULL_VALUE)
            valueNote_->setText(applyValueText(*filter_, filter_->text, context_));
    }
    column->addStretch(1);
    layout_->addWidget(body_);
    setFixedHeight(filter_->op ? 180 : 130);
    emit heightChanged();
}

void FilterFieldDataView::chooseField(const FieldPath& path, const Json& sample)
{
    filter_->field = path;
    // The sample gives the kind of the compared value, never the value itself.
    filter_->sample = sample;
    filter_->kind.reset();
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
    if (!filter_->text.isEmpty()) applyValueText(*filter_, filter_->text, context_);
    emit changed();
    QTimer::singleShot(0, this, &FilterFieldDataView::build);
}

void FilterFieldDataView::chooseKind(int index)
{
    const std::vector<ValueInputKind>& kinds = filterValueKinds();
    if (index < 0 || index >= int(kinds.size())) return;
    filter_->kind = kinds[size_t(index)];
    filter_->value.reset();
    if (!filter_->text.isEmpty() || filter_->kind == ValueInputKind::NULL_VALUE)
        applyValueText(*filter_, filter_->text, context_);
    emit changed();
    QTimer::singleShot(0, this, &FilterFieldDataView::build);
}

void FilterFieldDataView::valueEdited(const QString& text)
{
    if (text.isEmpty()) {
        filter_->text.clear();
        filter_->value.reset();
        showValueMissing(tr("Enter a value"));
    } else {
        const QString note = applyValueText(*filter_, text, context_);
        valueNote_->setStyleSheet(
            QStringLiteral("color: %1;").arg((filter_->value ? theme::muted : theme::error).name()));
        valueNote_->setText(note);
    }
    emit changed();
}

bool FilterFieldDataView::checkValue()
{
    if (!filter_->op || filter_->value) return true;
    showValueMissing(filter_->text.isEmpty() ? tr("Enter a value") : valueNote_ ? valueNote_->text() : QString());
    return false;
}

void FilterFieldDataView::showValueMissing(const QString& why)
{
    if (!valueNote_) return;
    valueNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    valueNote_->setText(why);
}

} // namespace vantrel
