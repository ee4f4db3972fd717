#pragma once
// The app's way of reporting results: a success snack bar that goes away by
// itself and an error banner that stays until closed or replaced. Neither is
// shown for a view that is no longer part of the app.
#include <QColor>
#include <QString>

class QWidget;

namespace vantrel {

void showSuccess(const QWidget* context, const QString& message);
void showError(const QWidget* context, const QString& message);
// Removes the error banner, if one is shown.
void clearError(const QWidget* context);

// Opens `child` in a modal panel at the right edge of the window, 700 wide (or
// the child's minimum width when that is larger) and as high as the window, on `color` (white when invalid; pass Qt::transparent
// for a panel that draws its own box). Returns at once.
void vantrelDialog(const QWidget* context, QWidget* child, const QColor& color = QColor());

// Opens `child` centred in a modal dialog. Returns at once.
void showCenteredDialog(const QWidget* context, QWidget* child);

// Closes the dialog or panel that holds `context`. Gives false when
// `context` is not inside one.
bool closeDialog(const QWidget* context);

} // namespace vantrel
