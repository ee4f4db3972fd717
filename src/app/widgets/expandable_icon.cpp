#include "widgets/expandable_icon.h"

#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QEasingCurve>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QVariantAnimation>

namespace vantrel {

QEasingCurve expandTurnCurve()
{
    // The standard ease-in-out cubic Bezier (0.42, 0) (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QVariantAnimation* makeTurnAnimation(double from, double to, QObject* parent)
{
    auto* a = new QVariantAnimation(parent);
    a->setDuration(expandTurnMs);
    a->setEasingCurve(expandTurnCurve());
    a->setStartValue(from);
    a->setEndValue(to);
    return a;
}

void paintExpandArrow(QPainter* painter, const QRectF& rect, double angle, const QColor& color, int iconSize)
{
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(rect.center());
    painter->rotate(angle);
    paintVectorIcon(
        painter, QRectF(-iconSize / 2.0, -iconSize / 2.0, iconSize, iconSize), VectorIcon::CHEVRON_RIGHT, color);
    painter->restore();
}

ExpandableIcon::ExpandableIcon(bool isExpanded, QWidget* parent)
    : QToolButton(parent), isExpanded_(isExpanded), angle_(isExpanded ? expandedTurn : 0.0), color_(widget_colors::darkGrey)
{
    setObjectName(QStringLiteral("expandableIcon"));
    setFixedSize(30, 30);
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, &ExpandableIcon::toggle);
    // Created open: the turn starts half-way and runs to the end.
    if (isExpanded_) turnTo(expandedTurn, expandedTurn / 2);
}

ExpandableIcon::~ExpandableIcon()
{
    if (rotate_) rotate_->stop();
}

bool ExpandableIcon::isTurning() const
{
    return rotate_ && rotate_->state() == QAbstractAnimation::Running;
}

void ExpandableIcon::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void ExpandableIcon::turnTo(double target, double from)
{
    if (rotate_) {
        rotate_->stop();
        rotate_->deleteLater();
    }
    rotate_ = makeTurnAnimation(from, target, this);
    connect(rotate_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
    rotate_->start();
}

void ExpandableIcon::toggle()
{
    isExpanded_ = !isExpanded_;
    turnTo(isExpanded_ ? expandedTurn : 0.0, angle_);
    emit expandToggled(isExpanded_);
}

void ExpandableIcon::setExpanded(bool expanded)
{
    if (expanded == isExpanded_) return;
    isExpanded_ = expanded;
    turnTo(isExpanded_ ? expandedTurn : 0.0, angle_);
}

void ExpandableIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        QColor splash = color_;
        splash.setAlphaF(isDown() ? 0.2 : 0.08);
        p.setBrush(splash);
        p.drawEllipse(QRectF(rect()).center(), pressRadius, pressRadius);
    }
    paintExpandArrow(&p, QRectF(rect()), angle_, color_, iconSize().width());
}

} // namespace vantrel
