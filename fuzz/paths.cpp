// Resource names as the server sends them and paths as the user types them:
// document paths, collection paths and dotted field paths.
#include "admin/client/admin_error.h"
#include "admin/firestore/path.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const fuzz::Selector in = fuzz::select(data, size);
    const QString text = QString::fromUtf8(fuzz::bytes(in.data, in.size));
    try {
        switch (in.choice % 3) {
        case 0: {
            const QualifiedResourcePath path = QualifiedResourcePath::fromSlashSeparatedString(text);
            fuzz::use(path.formattedName());
            // The formatted name reads back as the same path.
            const QualifiedResourcePath again = QualifiedResourcePath::fromSlashSeparatedString(path.formattedName());
            if (again.compareTo(path) != 0) __builtin_trap();
            if (const auto parent = path.parent()) (void)parent->compareTo(path);
            if (const auto id = path.id()) fuzz::use(*id);
            break;
        }
        case 1: {
            validateResourcePath(QStringLiteral("documentPath"), text);
            const QualifiedResourcePath path
                = QualifiedResourcePath(QStringLiteral("p"), QStringLiteral("(default)")).append(text);
            fuzz::use(path.relativeName());
            (void)path.isDocument();
            (void)std::hash<QualifiedResourcePath>()(path);
            break;
        }
        case 2: {
            const FieldPath field = FieldPath::fromArgument(StringFieldMask(text));
            fuzz::use(field.formattedName());
            if (const auto parent = field.parent()) (void)parent->compareTo(field);
            break;
        }
        }
    } catch (const ArgumentError& e) {
        fuzz::use(e.toString());
    }
    return 0;
}
