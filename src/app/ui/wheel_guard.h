#pragma once
// Inputs that take the wheel only when focused: a drop-down, spin box or
// picker that passes under the pointer while a form scrolls keeps its value,
// and the wheel scrolls the form instead.
#include <QObject>

class QWidget;

namespace vantrel {

// Keeps `input` from taking the wheel (and from taking focus by the wheel)
// unless it already has focus; the wheel goes to the nearest scroll area
// around it. The guard lives as long as the input.
void takeWheelOnlyWhenFocused(QWidget* input);

class WheelGuard : public QObject {
public:
    explicit WheelGuard(QWidget* input);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vantrel
