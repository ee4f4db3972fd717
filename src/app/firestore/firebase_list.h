#pragma once
// The nodes of a Firebase project's sidebar tree; a clicked node is what the
// sidebar hands to the data tab.
#include <QFont>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

enum class DocumentType { FIRESTORE, FIREAUTH, COLLECTION, DOCUMENT };

struct FirebaseListTextStyle {
    int pointSize = 14;
    bool bold = false;
};

// Declared outside FirebaseList: a nested struct with member initializers
// cannot be the default argument of its enclosing class's constructor.
struct FirebaseListOptions {
    bool expanded = false;
    std::optional<QString> icon; // an asset path; absent: the icon follows documentType
    std::optional<FirebaseListTextStyle> textStyle;
};

struct FirebaseList {
    using Options = FirebaseListOptions;

    FirebaseList(QString label, QString path, DocumentType documentType, Options options = {})
        : label(std::move(label)),
          path(std::move(path)),
          documentType(documentType),
          expanded(options.expanded),
          icon(std::move(options.icon)),
          textStyle(options.textStyle)
    { }

    QString label;
    QString path; // relative to the database: "users", "users/u1", "users/u1/orders"; "" for the root
    DocumentType documentType;
    bool expanded = false;
    std::optional<QString> icon;
    std::optional<FirebaseListTextStyle> textStyle;
    // Shared so that a load in flight keeps its node while the tree changes.
    std::vector<std::shared_ptr<FirebaseList>> children;
};

using FirebaseListPtr = std::shared_ptr<FirebaseList>;

} // namespace vantrel
