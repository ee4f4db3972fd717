#include "widgets/widget_icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vantrel {

namespace {

const char* pathOf(VectorIcon icon)
{
    switch (icon) {
    case VectorIcon::FIRST_PAGE:
        return "M18.41 16.59L13.82 12l4.59-4.59L17 6l-6 6 6 6zM6 6h2v12H6z";
    case VectorIcon::NAVIGATE_BEFORE:
        return "M15.41 7.41L14 6l-6 6 6 6 1.41-1.41L10.83 12z";
    case VectorIcon::NAVIGATE_NEXT:
        return "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z";
    case VectorIcon::LAST_PAGE:
        return "M5.59 7.41L10.18 12l-4.59 4.59L7 18l6-6-6-6zM16 6h2v12h-2z";
    case VectorIcon::CHEVRON_RIGHT:
        return "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z";
    case VectorIcon::ARROW_RIGHT_ALT:
        return "M16.01 11H4v2h12.01v3L20 12l-3.99-4z";
    case VectorIcon::ARROW_FORWARD:
        return "M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z";
    case VectorIcon::DELETE:
        return "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z";
    case VectorIcon::EDIT:
        return "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04c.39-.39.39-1.02 0-1.41l-2.34-2.34"
               "c-.39-.39-1.02-.39-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z";
    case VectorIcon::CLOSE:
        return "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z";
    case VectorIcon::MORE_VERT:
        return "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z"
               "m0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z";
    case VectorIcon::ARROW_UPWARD:
        return "M4 12l1.41 1.41L11 7.83V20h2V7.83l5.58 5.59L20 12l-8-8-8 8z";
    case VectorIcon::ARROW_DOWNWARD:
        return "M20 12l-1.41-1.41L13 16.17V4h-2v12.17l-5.58-5.59L4 12l8 8 8-8z";
    case VectorIcon::REFRESH:
        return "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 "
               "7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 "
               "1.78L13 11h7V4l-2.35 2.35z";
    }
    return "";
}

QByteArray svgOf(VectorIcon icon, const QColor& color)
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"")
        + color.name(QColor::HexRgb).toLatin1() + QByteArrayLiteral("\" fill-opacity=\"")
        + QByteArray::number(color.alphaF()) + QByteArrayLiteral("\" d=\"") + pathOf(icon)
        + QByteArrayLiteral("\"/></svg>");
}

} // namespace

QIcon vectorIcon(VectorIcon icon, const QColor& color)
{
    static QHash<QString, QIcon> cache;
    const QString key = QString::number(int(icon)) + QLatin1Char('/') + color.name(QColor::HexArgb);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QSvgRenderer renderer(svgOf(icon, color));
    QIcon result;
    for (int size : {12, 14, 16, 18, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        result.addPixmap(pixmap);
    }
    cache.insert(key, result);
    return result;
}

void paintVectorIcon(QPainter* painter, const QRectF& rect, VectorIcon icon, const QColor& color)
{
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = vectorIcon(icon, color).pixmap(QSize(qRound(side), qRound(side)), dpr);
    painter->drawPixmap(square, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
}

} // namespace vantrel
