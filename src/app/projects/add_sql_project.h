#pragma once
// The form that adds a MySQL connection: the connection is tested before it
// can be saved, and saving tests it once more. The form closes only once
// the connection is stored; a failed save keeps it open with its values.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "core/creds.h"
#include "sql/tls_peer_check.h"

namespace vantrel {

// A text input with its label floating on the outlined border and its
// validation message below.
class DecoratedField : public QWidget {
    Q_OBJECT
public:
    DecoratedField(const QString& label, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QString label() const { return label_; }
    QString text() const { return edit_->text(); }
    // The validation message shown below the input; empty hides it.
    void setError(const QString& message);
    // Shown in the empty input with the label floating ("unchanged").
    void setHint(const QString& hint);
    QString error() const { return error_->isHidden() ? QString() : error_->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();

    QString label_;
    QString hint_;
    QLineEdit* edit_;
    QLabel* caption_;
    QLabel* error_;
};

// The look of every input of the form: `label` floating on an outlined
// border (corner radius 10, grey, 1 wide).
DecoratedField* inputDecorationWithHint(const QString& label, QWidget* parent = nullptr);

// A saved MySQL project opened for editing: its record, its settings when
// they can be read (not when the key of its secret is gone) and its name.
struct SQLProjectEdit {
    QString documentId;
    std::optional<SQLCreds> current;
    QString name;
    QString host; // shown when `current` cannot be read
};

class AddSQLProject : public QWidget {
    Q_OBJECT
public:
    explicit AddSQLProject(QWidget* parent = nullptr);
    // The same form filled in with a saved project; saving changes that
    // record. An empty Password keeps the saved one ("unchanged").
    AddSQLProject(SQLProjectEdit edit, QWidget* parent = nullptr);

    QWidget* formBody();
    QWidget* messageView();
    QWidget* actions();

    // What a connection test found: the settings when the connection could
    // be opened, else why not (empty when the form itself was refused).
    struct ConnectionCheck {
        std::optional<SQLCreds> creds;
        QString reason;
        // The certificate the server showed when it was not accepted.
        std::optional<ServerCertificate> certificate;
    };
    // Validates the form and tests the connection. The test's connection is
    // closed at once.
    QCoro::Task<ConnectionCheck> checkConnection();

    // The action button: "Test", or "Save and connect" once tested.
    QPushButton* actionButton() const { return action_; }
    // "Save without testing", offered after a failed test; saves once the
    // user has confirmed.
    QPushButton* saveUntestedButton() const { return saveUntested_; }
    bool isEditing() const { return edit_.has_value(); }
    DecoratedField* field(const QString& label) const;
    std::optional<QString> errorMessage() const { return errorMessage_; }
    // Why the last test could not connect, with what to do; empty otherwise.
    QString connectionReason() const { return connectionReason_; }
    // "Trust this certificate…", offered when the server's certificate was
    // not accepted; once confirmed, the project requires that certificate.
    QPushButton* trustCertificateButton() const { return trustCertificate_; }
    // The SHA-256 fingerprint of the certificate trusted for the project.
    QString pinnedCertificate() const { return pin_; }
    bool isConnected() const { return isConnected_; }
    // True while a press of the action button is being answered.
    bool testing() const { return testing_; }

signals:
    // The settings were saved, in the record `documentId`; the form has closed.
    void added(const SQLCreds& creds, const QString& documentId);

private:
    // Applies the answer of a connection test.
    void connectionChecked(const ConnectionCheck& check);
    // Reports a save and hands the saved settings on.
    void saved(const SQLCreds& creds, const QString& documentId);
    // Shows why a save failed; the values stay.
    void saveFailed(const QString& message);
    bool validate();
    void pressAction();
    void confirmSaveUntested();
    void confirmTrustCertificate();
    // The form's values as settings (after validate()).
    SQLCreds formCreds() const;
    QCoro::Task<QString> store(SQLCreds creds) const;
    void fieldChanged();
    void setTesting(bool testing);
    void redraw();

    QList<DecoratedField*> fields_;
    QWidget* message_ = nullptr;
    QLabel* messageText_ = nullptr;
    QLabel* reasonText_ = nullptr;
    QPushButton* trustCertificate_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* saveUntested_ = nullptr;
    QLabel* title_ = nullptr;
    std::optional<SQLProjectEdit> edit_;
    std::optional<QString> errorMessage_;
    QString connectionReason_;
    std::optional<ServerCertificate> shownCertificate_;
    QString pin_;
    bool isConnected_ = false;
    bool testing_ = false;
};

} // namespace vantrel
