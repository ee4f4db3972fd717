#pragma once
// The saved projects of the signed-in user, live from the backend, as a
// simple list: pick one to open it.
#include <QPointer>
#include <QWidget>
#include <vector>

#include "backend/backend.h"
#include "shell/project_views.h"

class QVBoxLayout;

namespace vantrel {

class SavedProjectsList : public QWidget {
    Q_OBJECT
public:
    SavedProjectsList(OpenProject onOpen, QWidget* parent = nullptr);
    // What the list shows: "Loading", "Something went wrong" or the records.
    QString state() const { return m_state; }
    const std::vector<DecodedProject>& projects() const { return m_projects; }

private:
    void showRecords(const std::vector<StoredDocument>& documents);
    void showMessage(const QString& text);
    void clearContent();

    OpenProject m_onOpen;
    QPointer<LiveQuery> m_query;
    QVBoxLayout* m_content;
    QString m_state;
    std::vector<DecodedProject> m_projects;
};

} // namespace vantrel
