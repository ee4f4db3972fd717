#pragma once
// Holds the place of a form this version does not have yet (the document
// form, the filter builder): its title, a line saying so, and "Close".
#include <QString>
#include <QWidget>

namespace vantrel {

class FormStandIn : public QWidget {
    Q_OBJECT
public:
    FormStandIn(const QString& title, const QString& detail, QWidget* parent = nullptr);

    QString title() const { return title_; }

signals:
    void closed();

private:
    QString title_;
};

} // namespace vantrel
