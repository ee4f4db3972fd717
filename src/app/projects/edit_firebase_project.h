#pragma once
// The side panel that changes a saved Firebase project: its name and, when
// chosen, a new service-account key file. The key file kept shows as
// "unchanged"; one whose secret cannot be read now must be chosen again.
#include <QWidget>
#include <optional>

#include "core/creds.h"

class QLabel;
class QPushButton;

namespace vantrel {

class DecoratedField;

class EditFirebaseProject : public QWidget {
    Q_OBJECT
public:
    EditFirebaseProject(QString documentId, QString name, std::optional<FirebaseAdminCreds> current,
        QWidget* parent = nullptr);

    DecoratedField* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    // The key file line: "unchanged", the chosen file's project, or why none.
    QString keyFileText() const;
    // Asks for a key file (through AddProject::chooseKeyFile in tests).
    void chooseKeyFile();
    void save();

private:
    QString documentId_;
    QString savedName_;
    std::optional<FirebaseAdminCreds> current_;
    std::optional<FirebaseAdminCreds> chosen_;
    DecoratedField* name_;
    QLabel* keyFile_;
    QPushButton* save_;
};

} // namespace vantrel
