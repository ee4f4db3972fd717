#pragma once
// The side panel that changes the signed-in account's password: the current
// password, the new one and its confirmation. Mistakes are said at the field
// they belong to (wrong current password, a new one the sign-up rule refuses,
// a confirmation that differs) and nothing typed is lost; while the change
// runs the panel says so, and a done change is said plainly.
#include <QWidget>

#include "core/failure.h"

class QLabel;
class QPushButton;

namespace vantrel {

class DecoratedField;

class ChangePassword : public QWidget {
    Q_OBJECT
public:
    explicit ChangePassword(QWidget* parent = nullptr);

    DecoratedField* currentField() const { return current_; }
    DecoratedField* newField() const { return new_; }
    DecoratedField* confirmField() const { return confirm_; }
    QPushButton* saveButton() const { return save_; }
    // What the panel says under the fields: progress, or why a change failed.
    QString status() const;
    bool changing() const { return changing_; }
    void save();

private:
    // The fields' own checks; false (with the messages shown) when one fails.
    bool checkFields();
    void setChanging(bool on);
    void failed(const Failure& failure);
    void setStatus(const QString& text, bool isError);

    DecoratedField* current_;
    DecoratedField* new_;
    DecoratedField* confirm_;
    QLabel* status_;
    QPushButton* save_;
    bool changing_ = false;
};

} // namespace vantrel
