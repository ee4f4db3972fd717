#pragma once
// The left-hand column of an open Firebase project: the project id with a
// refresh button, and a tree with "Authentication" and "Firestore" whose
// collections, documents with sub-collections and sub-collections are listed
// on demand. A click on a node is reported with nodeClicked.
#include <QString>
#include <QWidget>

#include "admin/firestore/firestore.h"
#include "firestore/firebase_list.h"

namespace vantrel {

class ProjectSideBar : public QWidget {
    Q_OBJECT
public:
    ProjectSideBar(Firestore firestore, QString selectedPath, QWidget* parent = nullptr);
    ~ProjectSideBar() override;

    static constexpr int kWidth = 250;

    // Reloads the top-level collections.
    void refreshData();

signals:
    // The clicked node (its children as loaded at that moment).
    void nodeClicked(const vantrel::FirebaseList& node);

private:
    Firestore firestore_;
    QString selectedPath_;
};

} // namespace vantrel
