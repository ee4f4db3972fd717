#include "firestore/browser_icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vantrel {

namespace {

void paintPeople(QPainter& p, const QColor& color, qreal s)
{
    // Two heads and shoulders, the second one behind the first.
    QColor back = color;
    back.setAlphaF(color.alphaF() * 0.7);
    p.setBrush(back);
    p.drawEllipse(QPointF(s * 0.68, s * 0.32), s * 0.14, s * 0.14);
    QPainterPath rear;
    rear.moveTo(s * 0.48, s * 0.86);
    rear.lineTo(s * 0.96, s * 0.86);
    rear.lineTo(s * 0.96, s * 0.74);
    rear.cubicTo(s * 0.96, s * 0.56, s * 0.80, s * 0.52, s * 0.68, s * 0.52);
    rear.cubicTo(s * 0.60, s * 0.52, s * 0.52, s * 0.54, s * 0.48, s * 0.58);
    rear.closeSubpath();
    p.drawPath(rear);
    p.setBrush(color);
    p.drawEllipse(QPointF(s * 0.36, s * 0.30), s * 0.17, s * 0.17);
    QPainterPath front;
    front.moveTo(s * 0.04, s * 0.88);
    front.lineTo(s * 0.68, s * 0.88);
    front.lineTo(s * 0.68, s * 0.76);
    front.cubicTo(s * 0.68, s * 0.58, s * 0.50, s * 0.52, s * 0.36, s * 0.52);
    front.cubicTo(s * 0.22, s * 0.52, s * 0.04, s * 0.58, s * 0.04, s * 0.76);
    front.closeSubpath();
    p.drawPath(front);
}

void paintDatabase(QPainter& p, qreal s)
{
    // A cylinder of three stacked discs.
    const qreal left = s * 0.18, width = s * 0.64, rx = width / 2, ry = s * 0.11;
    for (int i = 2; i >= 0; --i) {
        const qreal top = s * 0.14 + i * s * 0.24;
        QPainterPath band;
        band.addRect(QRectF(left, top + ry, width, s * 0.20));
        band.addEllipse(QRectF(left, top + s * 0.20, width, 2 * ry));
        p.drawPath(band.simplified());
        p.save();
        p.setBrush(Qt::NoBrush);
        QPen edge(QColor(0, 0, 0, 60), s * 0.04);
        p.setPen(edge);
        p.drawArc(QRectF(left, top + s * 0.20, width, 2 * ry), 180 * 16, 180 * 16);
        p.restore();
        if (i == 0) p.drawEllipse(QRectF(left, top, 2 * rx, 2 * ry));
    }
}

void paintCollection(QPainter& p, const QColor& color, qreal s)
{
    // A stack of cards: one in front, two edges behind.
    QPen pen(color, s * 0.08);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.10, s * 0.28), QPointF(s * 0.10, s * 0.90));
    p.drawLine(QPointF(s * 0.10, s * 0.90), QPointF(s * 0.72, s * 0.90));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(s * 0.26, s * 0.08, s * 0.66, s * 0.66), s * 0.08, s * 0.08);
}

void paintDataObject(QPainter& p, const QColor& color, qreal s)
{
    // Curly braces.
    QPen pen(color, s * 0.09);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (const int side : {-1, 1}) {
        const qreal c = s * 0.5, x0 = c + side * s * 0.12, x1 = c + side * s * 0.24, x2 = c + side * s * 0.36;
        QPainterPath brace;
        brace.moveTo(x0, s * 0.12);
        brace.cubicTo(x1, s * 0.12, x1, s * 0.16, x1, s * 0.26);
        brace.lineTo(x1, s * 0.40);
        brace.cubicTo(x1, s * 0.48, x2, s * 0.50, x2, s * 0.50);
        brace.cubicTo(x2, s * 0.50, x1, s * 0.52, x1, s * 0.60);
        brace.lineTo(x1, s * 0.74);
        brace.cubicTo(x1, s * 0.84, x1, s * 0.88, x0, s * 0.88);
        p.drawPath(brace);
    }
}

// Paints `icon` into a square of side `s` at the origin.
void paintIcon(QPainter& p, BrowserIcon icon, const QColor& color, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (icon) {
    case BrowserIcon::PEOPLE:
        paintPeople(p, color, s);
        break;
    case BrowserIcon::DATABASE:
        paintDatabase(p, s);
        break;
    case BrowserIcon::COLLECTION:
        paintCollection(p, color, s);
        break;
    case BrowserIcon::DATA_OBJECT:
        paintDataObject(p, color, s);
        break;
    }
}

} // namespace

QIcon browserIcon(BrowserIcon icon, const QColor& color, int size)
{
    static QHash<QString, QIcon> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(int(icon)).arg(color.name(QColor::HexArgb)).arg(size);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QIcon out;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintIcon(painter, icon, color, qreal(size * scale));
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        out.addPixmap(pixmap);
    }
    cache.insert(key, out);
    return out;
}

} // namespace vantrel
