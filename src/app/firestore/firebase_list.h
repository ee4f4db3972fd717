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

struct FirebaseList {
    struct Options {
        bool expanded = false;
        std::optional<QString> icon; // an asset path; absent: the icon follows documentType
        std::optional<FirebaseListTextStyle> textStyle;
    };

    // Two constructors instead of a default argument: GCC 12 cannot use the
    // member initializers of Options before FirebaseList is complete.
    FirebaseList(QString label, QString path, DocumentType documentType)
        : FirebaseList(std::move(label), std::move(path), documentType, Options())
    { }
    FirebaseList(QString label, QString path, DocumentType documentType, Options options)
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
