#pragma once
// The side panel that adds a project: a tile per project kind; Firebase asks
// for a service-account key file, MySQL opens the connection form.
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "core/creds.h"

namespace vantrel {

// One project kind: the kind's image on a raised card, its title as tooltip.
class ProjectKindTile : public QPushButton {
    Q_OBJECT
public:
    ProjectKindTile(const Project& project, QWidget* parent = nullptr);
    ProjectType type() const { return type_; }

private:
    ProjectType type_;
};

class AddProject : public QWidget {
    Q_OBJECT
public:
    explicit AddProject(QWidget* parent = nullptr);

    QWidget* types();
    // Asks for a key file and, when it is an accepted key, saves it, then
    // opens it once the save is done.
    void addFirebaseProject();
    // True while a chosen key file is being saved.
    bool saving() const { return saving_; }
    // Opens the MySQL connection form in a panel of its own.
    void addSQLProject();
    // Opens the form of a project on a local emulator; the project is saved
    // and opened like one with a key file.
    void addEmulatorProject();

    // Replaces the system's file-open dialog (tests answer with a path, or an
    // empty text for a cancelled dialog).
    static std::function<QString(QWidget* parent)> chooseKeyFile;
    // Asks for a key file (through chooseKeyFile when set) and reads it whole,
    // checked as a service-account key: `chosen` gets an accepted one, a
    // refused one is shown on `parent` with its reason, a cancelled dialog
    // does nothing. The dialog belongs to `parent`: once `parent` is gone,
    // nothing runs.
    static void chooseKey(QWidget* parent, std::function<void(const FirebaseAdminCreds&)> chosen);

signals:
    // A project was saved, in the record `documentId`; the panel has closed.
    void added(const ProjectRef& project, const QString& documentId);

private:
    void choose(ProjectType type);
    void saveFirebaseProject(const FirebaseAdminCreds& creds);
    void setSaving(bool saving);

    bool saving_ = false;
};

} // namespace vantrel
