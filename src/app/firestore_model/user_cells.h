#pragma once
// What the users grid shows of a user: the fields in order and the text of
// each cell, taken from the user record's JSON form. The second factors have
// a column of their own, so that one that could not be read is seen there.
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vantrel {

// "uid", "email", "emailVerified", ... "tokensValidAfterTime", "multiFactor".
const QStringList& userColumns();

// A cell's text: texts as they are, booleans and numbers in their usual
// form, lists as "[a, b]", maps as "{key: value, ...}" with null inside
// them as null; "_" for a null cell.
QString userCellText(const nlohmann::ordered_json& value);

// The cells of one user record's JSON form, in the order of userColumns().
QStringList userCells(const nlohmann::ordered_json& record);

} // namespace vantrel
