#pragma once
// The form of a Firebase project on a local emulator: its host:port and
// project id, no key file. A project id Google would refuse is accepted
// ("demo" is common on emulators), one that would change a request's path is not.
#include <QWidget>

#include "core/creds.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantrel {

class AddEmulatorProject : public QWidget {
    Q_OBJECT
public:
    explicit AddEmulatorProject(QWidget* parent = nullptr);

    QLineEdit* hostField() const { return host_; }
    QLineEdit* projectField() const { return project_; }
    QPushButton* addButton() const { return add_; }
    // Why the last Add was refused; empty otherwise.
    QString problem() const;

    // Checks the fields; an accepted pair is announced with `chosen`.
    void submit();

signals:
    void chosen(const FirebaseAdminCreds& creds);

private:
    QLineEdit* host_ = nullptr;
    QLineEdit* project_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* add_ = nullptr;
};

} // namespace vantrel
