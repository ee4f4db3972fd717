#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QPixmapCache>

namespace vantrel::theme {

QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QString css(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

void applyTheme(QApplication& application)
{
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, QColor(0x1C, 0x1B, 0x1F));
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, QColor(0xEC, 0xEF, 0xF1));
    palette.setColor(QPalette::Text, QColor(0x1C, 0x1B, 0x1F));
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::Link, secondary);
    palette.setColor(QPalette::ToolTipBase, primary);
    palette.setColor(QPalette::ToolTipText, onPrimary);
    palette.setColor(QPalette::PlaceholderText, muted);
    application.setPalette(palette);
    // The style caches what it paints (combo boxes, scroll bars, frames) in
    // QPixmapCache under keys that include the widget's palette. Under the
    // style sheets every widget gets a palette of its own, so a key is never
    // hit again once its widget is gone, and each opened tab added pixmaps
    // until the cache's default 10 MB was full. A small cache still serves
    // the widgets on screen and keeps that dead weight at 1 MB.
    QPixmapCache::setCacheLimit(1024); // KB

    application.setStyleSheet(QStringLiteral(
        "QToolTip { color: white; background: %1; border: none; padding: 4px; }"
        "QPushButton[role=\"action\"] { background: %1; color: white; border: none; border-radius: 4px;"
        "  padding: 0 10px; font-size: 15px; }"
        "QPushButton[role=\"action\"]:hover { background: %2; }"
        "QPushButton[role=\"action\"]:disabled { background: %3; }"
        "QPushButton[role=\"text\"] { background: transparent; color: %1; border: none; padding: 4px 8px; }"
        "QPushButton[role=\"text\"]:hover { background: %4; border-radius: 4px; }"
        "QLineEdit[role=\"outlined\"] { border: 1px solid black; border-radius: 4px; padding: 8px;"
        "  background: white; font-size: 14px; }"
        "QLineEdit[role=\"outlined\"]:focus { border: 2px solid %1; padding: 7px; }")
                                  .arg(css(primary), css(primary.lighter(125)), css(withOpacity(primary, 0.4)),
                                      css(withOpacity(primary, 0.08))));
}

} // namespace vantrel::theme
