#include "core/save_file.h"

namespace vantrel {

bool commitWhole(QSaveFile& file)
{
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString writeFailureReason(QFileDevice& device)
{
    device.flush();
    return device.errorString();
}

} // namespace vantrel
