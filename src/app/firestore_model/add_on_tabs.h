#pragma once
// The columns a collection grid adds to the document fields: the id first,
// the three times last.
#include <QString>
#include <array>

namespace vantrel {

enum class AddOnTabEnum { id, readTime, createTime, updateTime };

struct AddOnTabs {
    static constexpr std::array<AddOnTabEnum, 4> all{
        AddOnTabEnum::id, AddOnTabEnum::readTime, AddOnTabEnum::createTime, AddOnTabEnum::updateTime};

    // "id", "readTime", "createTime", "updateTime"
    static QString key(AddOnTabEnum tab)
    {
        switch (tab) {
        case AddOnTabEnum::id:
            return QStringLiteral("id");
        case AddOnTabEnum::readTime:
            return QStringLiteral("readTime");
        case AddOnTabEnum::createTime:
            return QStringLiteral("createTime");
        case AddOnTabEnum::updateTime:
            return QStringLiteral("updateTime");
        }
        return {};
    }
    // "Id", "Read Time", "Create Time", "Update Time"
    static QString title(AddOnTabEnum tab)
    {
        switch (tab) {
        case AddOnTabEnum::id:
            return QStringLiteral("Id");
        case AddOnTabEnum::readTime:
            return QStringLiteral("Read Time");
        case AddOnTabEnum::createTime:
            return QStringLiteral("Create Time");
        case AddOnTabEnum::updateTime:
            return QStringLiteral("Update Time");
        }
        return {};
    }
};

} // namespace vantrel
