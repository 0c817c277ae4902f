/*
 * Recolours symbols and keeps the icons of widgets in step with their palettes. setSymbol()
 * records the name and the role or fixed tint as properties on the widget, and a shared event
 * filter rebuilds the icon from those properties at each palette change. The icons come from
 * tintedIcon(), which keeps one per symbol and colours; their engine tints the source drawing when
 * a size is asked for and stores the result in QPixmapCache. The static caches have no locking, so
 * all of this belongs on the GUI thread.
 */
#include "ui/Icons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QVariant>

#include <algorithm>

// The icon set is compiled into this static library; nothing else references it, so register it here.
static void initIconResource()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function has to stay at global
    // scope.
    Q_INIT_RESOURCE(icons);
}

namespace ui
{

namespace
{

// Paints the symbol's ink in the tint and keeps its white details (the check inside a filled circle,
// the mark inside a triangle), which a plain fill would swallow.
QImage tintedImage(const QImage &source, const QColor &tint)
{
    // This format has 32-bit pixels that match QRgb and are not premultiplied, so a
    // half-transparent edge still shows its true colour to the whiteness test below.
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
            // For a pixel whose darkest channel is 191, white is 63 / 127, about 0.5, and a tint
            // channel of 48 becomes 151. Channels of 128 or less give the pure tint.
            auto mix = [white](int ink) { return int(ink + (255 - ink) * white + 0.5); };
            // The two opacities multiply: a pixel alpha of 128 under a tint alpha of 102 gives 51.
            line[x] = qRgba(mix(tint.red()), mix(tint.green()), mix(tint.blue()), alpha * tint.alpha() / 255);
        }
    }
    return image;
}

// Draws the set's symbol at the size asked for (so it stays sharp at every UI scale) in the colour of
// the mode it is drawn in.
class TintedIconEngine : public QIconEngine
{
public:
    // m_source is built from m_symbol, not from the parameter, which has been moved from by then.
    // This relies on m_symbol being declared before m_source.
    TintedIconEngine(QString symbolName, QColor normal, QColor onSelection, QColor disabled)
        : m_symbol(std::move(symbolName)), m_source(symbolIcon(m_symbol)), m_normal(normal), m_onSelection(onSelection),
          m_disabled(disabled)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state);
        const QColor tint = mode == QIcon::Selected ? m_onSelection : mode == QIcon::Disabled ? m_disabled : m_normal;
        // The key holds the colour instead of the mode, so modes that share a colour share a
        // pixmap. Anything else that comes to affect the drawing must be added to it.
        const QString key = QStringLiteral("bellwick-symbol|%1|%2|%3x%4")
                                .arg(m_symbol, tint.name(QColor::HexArgb))
                                .arg(size.width())
                                .arg(size.height());
        QPixmap cached;
        if (QPixmapCache::find(key, &cached))
            return cached;
        const QPixmap source = m_source.pixmap(size);
        // A null pixmap is returned without being cached, so the next request tries the source
        // again.
        if (source.isNull())
            return source;
        QPixmap tinted = QPixmap::fromImage(tintedImage(source.toImage(), tint));
        QPixmapCache::insert(key, tinted);
        return tinted;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Size is in device-independent pixels: 16x16 at scale 2 is drawn as 32x32 and, with its
        // ratio set to 2, still takes up 16x16. Setting the ratio detaches this copy, so the
        // cached pixmap keeps its own.
        QPixmap drawn = pixmap(size * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        return drawn;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap drawn = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, drawn);
    }

    // Any size can be drawn, so the request is granted as it stands; the sizes listed below are
    // not limits.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(16, 16), QSize(32, 32)}; }
    bool isNull() override { return m_source.isNull(); }
    QString key() const override { return QStringLiteral("bellwick-symbol"); }
    QIconEngine *clone() const override { return new TintedIconEngine(m_symbol, m_normal, m_onSelection, m_disabled); }

private:
    QString m_symbol;
    QIcon m_source;
    QColor m_normal;
    QColor m_onSelection;
    QColor m_disabled;
};

QColor dimmed(const QColor &tint)
{
    QColor faded = tint;
    // Scales the tint's own opacity, so an already translucent tint fades further: 0.5 becomes
    // 0.225.
    faded.setAlphaF(tint.alphaF() * 0.45);
    return faded;
}

// Keeps each symbol-bearing widget's icon tinted from its current palette.
class SymbolRetinter : public QObject
{
public:
    static SymbolRetinter *instance()
    {
        // One filter serves all the widgets and is never deleted, so it cannot go away before a
        // widget it watches.
        static auto *retinter = new SymbolRetinter;
        return retinter;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast relies on attachSymbol() being the one place that installs this filter, and it
        // takes widgets only.
        if (event->type() == QEvent::PaletteChange)
            applySymbol(static_cast<QWidget *>(watched));
        // The event goes on to the widget, which has its own work to do on a palette change.
        return false;
    }

    static void applySymbol(QWidget *widget)
    {
        const QString name = widget->property("symbolName").toString();
        if (name.isEmpty())
            return;
        const QVariant fixed = widget->property("symbolTint");
        const QPalette &palette = widget->palette();
        // A valid fixed tint wins over the role. Even then the selected and disabled colours come
        // from the palette, so they change with it.
        const QIcon icon = fixed.isValid()
                               ? tintedIcon(name, fixed.value<QColor>(), roleColor(palette, ColorRole::OnSelection),
                                            roleColor(palette, ColorRole::Disabled))
                               : roleIcon(name, palette, ColorRole(widget->property("symbolRole").toInt()));
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            button->setIcon(icon);
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            // A button picks the mode each time it paints, but a label holds a plain pixmap, so
            // its mode and pixel ratio are settled here.
            const int side = widget->property("symbolSide").toInt();
            label->setPixmap(icon.pixmap(QSize(side, side), label->devicePixelRatioF(),
                                         label->isEnabled() ? QIcon::Normal : QIcon::Disabled));
        }
    }
};

void attachSymbol(QWidget *widget, const QString &symbolName, int labelSide)
{
    widget->setProperty("symbolName", symbolName);
    widget->setProperty("symbolSide", labelSide);
    // Calling setSymbol() again on the same widget must leave a single filter on it.
    widget->removeEventFilter(SymbolRetinter::instance());
    widget->installEventFilter(SymbolRetinter::instance());
    // The first icon is made here, since no palette change may ever come. The properties must all
    // be set by now.
    SymbolRetinter::applySymbol(widget);
}

} // namespace

QIcon symbolIcon(const QString &symbolName)
{
    // The static's initialiser registers the resources once, before the first lookup below.
    static const bool registered = (initIconResource(), true);
    Q_UNUSED(registered);
    const QString path = QStringLiteral(":/icons/%1.svg").arg(symbolName);
    if (QFile::exists(path))
        return QIcon(path);
    // The theme may lack the symbol as well; the icon is then null, and so is a tinted icon built
    // on it.
    return QIcon::fromTheme(symbolName);
}

QIcon tintedIcon(const QString &symbolName, const QColor &tint, const QColor &onSelection, const QColor &disabled)
{
    // Item views ask for their icons on every paint: one icon per symbol and colours serves them all.
    static QHash<QString, QIcon> made;
    // Settled before the key is built, so leaving out the disabled colour and passing the equal
    // dimmed one find the same entry.
    const QColor dim = disabled.isValid() ? disabled : dimmed(tint);
    // Each colour name has the fixed form #AARRGGBB, so the three need no separators between them.
    const QString key = symbolName + QLatin1Char('|') + tint.name(QColor::HexArgb) + onSelection.name(QColor::HexArgb) +
                        dim.name(QColor::HexArgb);
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    // The QIcon takes ownership of the engine. Entries are not removed, so the hash grows with the
    // number of distinct colour combinations.
    const QIcon icon(new TintedIconEngine(symbolName, tint, onSelection, dim));
    made.insert(key, icon);
    return icon;
}

QIcon roleIcon(const QString &symbolName, const QPalette &palette, ColorRole role)
{
    return tintedIcon(symbolName, roleColor(palette, role), roleColor(palette, ColorRole::OnSelection),
                      roleColor(palette, ColorRole::Disabled));
}

void setSymbol(QWidget *widget, const QString &symbolName, ColorRole role, int labelSide)
{
    // An invalid QVariant removes the property; a tint left from an earlier call would otherwise
    // override the role.
    widget->setProperty("symbolTint", QVariant());
    widget->setProperty("symbolRole", int(role));
    attachSymbol(widget, symbolName, labelSide);
}

void setSymbol(QWidget *widget, const QString &symbolName, const QColor &tint, int labelSide)
{
    // An earlier role may remain on the widget, but it is not read while a tint is set.
    widget->setProperty("symbolTint", tint);
    attachSymbol(widget, symbolName, labelSide);
}

} // namespace ui
