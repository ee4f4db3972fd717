#pragma once
// Small building blocks every screen uses: vector images, the logo, the wide
// action button, dividers and tinted icons.
#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

class QSvgRenderer;

namespace vantrel {

// The resource path of an asset named like "assets/logoname.svg".
QString assetPath(const QString& asset);

// A vector image of an asset file, drawn centred with its aspect ratio kept.
class SvgImage : public QWidget {
    Q_OBJECT
public:
    explicit SvgImage(const QString& asset, QWidget* parent = nullptr);
    QString asset() const { return asset_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString asset_;
    QSvgRenderer* renderer_;
};

QWidget* svg(const QString& asset, QWidget* parent = nullptr);

// 150 x 60 box, inner margin 10, the image centred.
QWidget* vantrelLogo(const QString& asset = QStringLiteral("assets/logoname.svg"), QWidget* parent = nullptr);

// Raised button as wide as its parent, 50 high, margin 10 above and below.
// Gives the container; the button itself has the objectName "actionButton".
QWidget* vantrelActionButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);

// A flat text button in the theme's primary colour.
QPushButton* textButton(const QString& label, QWidget* parent = nullptr);

// "Copy link": puts the button's "link" property (set by the owner) on the
// clipboard, whole.
QPushButton* copyLinkButton(QWidget* parent = nullptr);

// Horizontal line, 1 high, white at 30 % opacity (sidebars).
QWidget* divider(QWidget* parent = nullptr);
// Horizontal line, 1 high, the primary colour at 30 % opacity.
QWidget* dividerCanvasColor(QWidget* parent = nullptr);

// One of our monochrome icons ("icons/close.svg", ...) drawn in `color`.
QIcon tintedIcon(const QString& asset, const QColor& color, int size);

} // namespace vantrel
