#include "ui/ScrollBarStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <optional>

#include <tuple>

namespace ui
{
namespace
{

class GrooveKeepingStyle : public QProxyStyle
{
public:
    // Drawn like the rest of the application: a copy of its style, which the proxy owns.
    GrooveKeepingStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarGroove)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        drawInBands(painter, bar->rect, groove(*bar, painter->device()->devicePixelRatio(), widget));
        QStyleOptionSlider rest = *bar;
        rest.subControls &= ~SC_ScrollBarGroove;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }

private:
    // The paint engine hands a picture taller than about a hundred device rows to worker threads in
    // strips and waits for them; bands shorter than that are copied on this thread at once. (A band
    // of 32 points starts on a whole device row at the usual fractional scales too.)
    static void drawInBands(QPainter *painter, const QRect &rect, const QPixmap &picture)
    {
        const qreal ratio = picture.devicePixelRatio();
        const int band = ratio > 2.5 ? 16 : 32;
        for (int y = 0; y < rect.height(); y += band) {
            const int rows = std::min(band, rect.height() - y);
            painter->drawPixmap(QRectF(rect.left(), rect.top() + y, rect.width(), rows), picture,
                                QRectF(0, y * ratio, picture.width(), rows * ratio));
        }
    }

    // What the groove's look depends on: never the value, the range or the slider's place.
    struct Key {
        QSize size;
        qreal ratio = 0;
        qint64 palette = 0;
        int state = 0;
        int orientation = 0;
        int direction = 0;
        bool active = false;
        bool operator==(const Key &other) const
        {
            return std::tie(size, ratio, palette, state, orientation, direction, active) ==
                   std::tie(other.size, other.ratio, other.palette, other.state, other.orientation, other.direction,
                            other.active);
        }
    };

    const QPixmap &groove(const QStyleOptionSlider &bar, qreal ratio, const QWidget *widget) const
    {
        const Key key{bar.rect.size(),
                      ratio,
                      bar.palette.cacheKey(),
                      int(bar.state),
                      int(bar.orientation),
                      int(bar.direction),
                      bar.activeSubControls != SC_None};
        if (m_grooveKey && *m_grooveKey == key)
            return m_groove;
        m_groove = QPixmap(bar.rect.size() * ratio);
        m_groove.setDevicePixelRatio(ratio);
        m_groove.fill(Qt::transparent);
        QStyleOptionSlider only = bar;
        only.rect = QRect(QPoint(), bar.rect.size());
        only.subControls = SC_ScrollBarGroove;
        QPainter painter(&m_groove);
        QProxyStyle::drawComplexControl(CC_ScrollBar, &only, &painter, widget);
        m_grooveKey = key;
        return m_groove;
    }

    mutable QPixmap m_groove;
    mutable std::optional<Key> m_grooveKey;
};

} // namespace

void keepGrooveDrawn(QScrollBar *bar)
{
    // The widget does not own a style it is given; the bar deletes it as its child.
    auto *style = new GrooveKeepingStyle;
    style->setParent(bar);
    bar->setStyle(style);
}

} // namespace ui
