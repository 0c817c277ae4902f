#include "views/Icons.h"

#include <QAbstractButton>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVariant>

#include <algorithm>

// The icon set is compiled into this static library; nothing else references it, so register it here.
static void initIconResource()
{
    Q_INIT_RESOURCE(icons);
}

QIcon bellwickIcon(const QString &symbolName)
{
    static const bool registered = (initIconResource(), true);
    Q_UNUSED(registered);
    const QString path = QStringLiteral(":/icons/%1.svg").arg(symbolName);
    if (QFile::exists(path))
        return QIcon(path);
    return QIcon::fromTheme(symbolName);
}

void setSymbolName(QWidget *widget, const QString &symbolName)
{
    widget->setProperty("symbolName", symbolName);
    const QIcon icon = bellwickIcon(symbolName);
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setIcon(icon);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        label->setPixmap(icon.pixmap(16, 16));
}

// Paints the symbol's ink in the tint and keeps its white details (the check inside a filled circle,
// the mark inside a triangle), which a plain fill would swallow.
static QImage tintedImage(const QImage &source, const QColor &tint)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // How white the pixel is: 0 for ink, 1 for a white detail; antialiased edges blend the two.
            const double white =
                std::clamp((qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel))) - 128) / 127.0, 0.0, 1.0);
            auto mix = [white](int ink) { return int(ink + (255 - ink) * white + 0.5); };
            line[x] = qRgba(mix(tint.red()), mix(tint.green()), mix(tint.blue()), alpha * tint.alpha() / 255);
        }
    }
    return image;
}

QIcon tintedIcon(const QString &symbolName, const QColor &tint)
{
    static QHash<QString, QIcon> cache;
    const QString key = symbolName + QLatin1Char('|') + tint.name(QColor::HexArgb);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    const QIcon source = bellwickIcon(symbolName);
    QIcon tinted;
    for (const int size : {16, 24, 32, 48}) {
        const QPixmap pixmap = source.pixmap(size, size);
        if (!pixmap.isNull())
            tinted.addPixmap(QPixmap::fromImage(tintedImage(pixmap.toImage(), tint)));
    }
    cache.insert(key, tinted);
    return tinted;
}
