#pragma once
// The turning arrow of an expandable node: points right when closed and
// turns a quarter turn (down) when open, in 300 ms with an ease-in-out curve.
#include <QColor>
#include <QEasingCurve>
#include <QToolButton>

class QPainter;
class QRectF;
class QVariantAnimation;

namespace vantrel {

// Angle in degrees (0 = pointing right, 90 = pointing down) of a settled arrow.
inline constexpr double expandedTurn = 90.0;
inline constexpr int expandTurnMs = 300;

// The ease-in-out curve of the turn.
QEasingCurve expandTurnCurve();

// A new animation of the turn from `from` to `to` degrees.
QVariantAnimation* makeTurnAnimation(double from, double to, QObject* parent);

// Paints the arrow turned by `angle` degrees, centred in `rect`, `iconSize` wide.
void paintExpandArrow(QPainter* painter, const QRectF& rect, double angle, const QColor& color, int iconSize = 18);

class ExpandableIcon : public QToolButton {
    Q_OBJECT
public:
    explicit ExpandableIcon(bool isExpanded, QWidget* parent = nullptr);
    ~ExpandableIcon() override;

    static constexpr double pressRadius = 18.0;

    bool isExpanded() const { return isExpanded_; }
    // The owner's flag: when it differs from the icon's own, the icon takes it
    // over and turns to match (without emitting expandToggled).
    void setExpanded(bool expanded);
    void setColor(const QColor& color);
    double turn() const { return angle_; }
    bool isTurning() const;

signals:
    // A click turned the arrow: the new flag.
    void expandToggled(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void toggle();
    void turnTo(double target, double from);

    bool isExpanded_;
    double angle_;
    QColor color_;
    QVariantAnimation* rotate_ = nullptr;
};

} // namespace vantrel
