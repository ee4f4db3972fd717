#include "ui/common_ui.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace vantrel {

QString assetPath(const QString& asset)
{
    if (asset.startsWith(QLatin1Char(':'))) return asset;
    return QStringLiteral(":/") + asset;
}

SvgImage::SvgImage(const QString& asset, QWidget* parent)
    : QWidget(parent), asset_(asset), renderer_(new QSvgRenderer(assetPath(asset), this))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize SvgImage::sizeHint() const
{
    return renderer_->isValid() ? renderer_->defaultSize() : QSize(24, 24);
}

void SvgImage::paintEvent(QPaintEvent*)
{
    if (!renderer_->isValid()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF size = renderer_->viewBoxF().size();
    if (size.isEmpty()) size = renderer_->defaultSize();
    size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(QRectF(rect()).center());
    renderer_->render(&painter, target);
}

QWidget* svg(const QString& asset, QWidget* parent)
{
    return new SvgImage(asset, parent);
}

QWidget* vantrelLogo(const QString& asset, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("vantrelLogo"));
    box->setFixedSize(150, 60);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(svg(asset, box));
    return box;
}

QWidget* vantrelActionButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 10, 0, 10);
    auto* button = new QPushButton(label, box);
    button->setObjectName(QStringLiteral("actionButton"));
    button->setProperty("role", "action");
    button->setFixedHeight(50);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
    layout->addWidget(button);
    return box;
}

QPushButton* textButton(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setProperty("role", "text");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* copyLinkButton(QWidget* parent)
{
    auto* button = new QPushButton(QObject::tr("Copy link"), parent);
    button->setObjectName(QStringLiteral("copyLinkButton"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(button->property("link").toString());
    });
    return button;
}

namespace {
QWidget* line(const QColor& color, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setFixedHeight(1);
    w->setAutoFillBackground(true);
    w->setStyleSheet(QStringLiteral("background: %1;").arg(theme::css(color)));
    w->setAttribute(Qt::WA_StyledBackground);
    return w;
}
} // namespace

QWidget* divider(QWidget* parent)
{
    return line(theme::withOpacity(Qt::white, 0.3), parent);
}

QWidget* dividerCanvasColor(QWidget* parent)
{
    return line(theme::withOpacity(theme::primary, 0.3), parent);
}

QIcon tintedIcon(const QString& asset, const QColor& color, int size)
{
    // Screens are rebuilt often and ask for the same few icons each time:
    // keep what was rendered (GUI thread only; a handful of assets and colours).
    static QHash<QString, QIcon> cache;
    const QString key
        = asset + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    if (cache.size() > 512) cache.clear();
    QFile file(assetPath(asset));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray text = file.readAll();
    text.replace("#000000", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    cache.insert(key, icon);
    return icon;
}

} // namespace vantrel
