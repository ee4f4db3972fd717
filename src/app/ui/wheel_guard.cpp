#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>

namespace vantrel {

void takeWheelOnlyWhenFocused(QWidget* input)
{
    if (!input || input->property("wheelGuard").toBool()) return;
    input->setProperty("wheelGuard", true);
    new WheelGuard(input);
}

WheelGuard::WheelGuard(QWidget* input) : QObject(input)
{
    // Wheel focus would let a passing wheel focus the input and then change it.
    if (input->focusPolicy() & Qt::WheelFocus) input->setFocusPolicy(Qt::StrongFocus);
    input->installEventFilter(this);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel) return false;
    auto* input = qobject_cast<QWidget*>(watched);
    if (!input || input->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = input->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    if (area) {
        // Handed to the scroll area's viewport directly: a wheel event sent
        // by code is not passed on to parents the way one from the system is.
        QWidget* viewport = area->viewport();
        QWheelEvent scroll(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
            wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
            wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(viewport, &scroll);
    }
    return true;
}

} // namespace vantrel
