#include "ui/theme.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <vector>

namespace vantrel::theme {

namespace {

// The style caches what it paints (combo boxes, scroll bars, frames) in
// QPixmapCache under keys that name the identity of the palette drawn with.
// Under the style sheets every widget gets a palette of its own, even where
// the colours are the same, so each new widget added keys that were never
// hit again; and QPixmapCache keeps the key of every picture it ever held,
// also after the picture itself was dropped to stay under the cache's limit
// (and after QPixmapCache::clear()). Every opened tab grew the heap that way.
// This style draws with one palette per set of colours: widgets that look
// alike share their pictures and keys, and the keys stay as few as the looks.
class SharedPaletteStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        const Shared shared(*this, option);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        const Shared shared(*this, option);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        const Shared shared(*this, option);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    // The option draws with the shared palette of its colours while it is
    // drawn, and gets its own back after. Options are the caller's
    // temporaries; only the palette's identity changes, never a colour.
    class Shared {
    public:
        Shared(const SharedPaletteStyle& style, const QStyleOption* option)
            : option_(const_cast<QStyleOption*>(option))
        {
            if (!option_) return;
            own_ = option_->palette;
            option_->palette = style.sharedPalette(own_);
        }
        ~Shared()
        {
            if (option_) option_->palette = own_;
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        QStyleOption* option_;
        QPalette own_;
    };

    const QPalette& sharedPalette(const QPalette& palette) const
    {
        size_t hash = 0;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const QBrush& brush = palette.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role));
                hash = qHashMulti(hash, brush.color().rgba(), int(brush.style()));
            }
        }
        std::vector<QPalette>& alike = palettes_[hash];
        for (const QPalette& known : alike)
            if (known == palette) return known;
        alike.push_back(palette);
        return alike.back();
    }

    // Painting happens on the GUI thread only.
    mutable QHash<size_t, std::vector<QPalette>> palettes_;
};

} // namespace

// Sets the alpha outright: one already in `color` is replaced, not multiplied.
QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Alpha is written as 0 to 255, so primary at opacity 0.4 becomes rgba(55,71,79,102).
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
    // Before the palette: setting a style can reset the application's palette.
    if (!dynamic_cast<SharedPaletteStyle*>(QApplication::style()))
        QApplication::setStyle(new SharedPaletteStyle(QStyleFactory::create(QApplication::style()->name())));
    application.setPalette(palette);
    // The pictures of widgets that are gone are never drawn again: a small
    // cache still serves the widgets on screen.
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
