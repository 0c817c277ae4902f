#include "ui/FontScale.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace ui
{

namespace
{
constexpr char kNormalFont[] = "ui.normalFont";
constexpr char kOwnFontSize[] = "ui.ownFontSize";
constexpr char kScaler[] = "ui-font-scaler";

QFont scaled(const QFont &normal, double scale)
{
    QFont font = normal;
    if (normal.pointSizeF() > 0)
        font.setPointSizeF(normal.pointSizeF() * scale);
    else if (normal.pixelSize() > 0)
        font.setPixelSize(qRound(normal.pixelSize() * scale));
    return font;
}

bool sizesItsOwnFont(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kOwnFontSize).toBool())
            return true;
    }
    return false;
}

// Lives on the root: watches every widget below it, so that one built after the scale was set (a row
// of a list, a section shown later) gets the same size once it is polished, before it is first drawn.
class FontScaler : public QObject
{
public:
    FontScaler(QWidget *root) : QObject(root), m_root(root)
    {
        setObjectName(QLatin1String(kScaler));
        watch(root);
    }

    void setScale(double scale)
    {
        m_scale = scale;
        apply(m_root);
        const QList<QWidget *> children = m_root->findChildren<QWidget *>();
        for (QWidget *child : children) {
            watch(child);
            apply(child);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                watch(child);
        } else if (event->type() == QEvent::Polish) {
            if (auto *widget = qobject_cast<QWidget *>(watched)) {
                // Its own children were added before it was polished, some without being seen.
                apply(widget);
                for (QWidget *child : widget->findChildren<QWidget *>()) {
                    watch(child);
                    apply(child);
                }
            }
        }
        return false;
    }

private:
    void watch(QWidget *widget)
    {
        widget->removeEventFilter(this);
        widget->installEventFilter(this);
    }

    // A style sheet on the widget or above it (below the root) fixes the font it had when the sheet
    // was applied: it no longer follows its parent's, so it is sized like a widget with a font of its own.
    bool styledBySheet(const QWidget *widget) const
    {
        for (const QWidget *w = widget; w && w != m_root; w = w->parentWidget()) {
            if (!w->styleSheet().isEmpty())
                return true;
        }
        return false;
    }

    // The normal font a styled widget would have inherited: its nearest sized ancestor's.
    QFont inheritedNormal(const QWidget *widget) const
    {
        for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
            const QVariant normal = w->property(kNormalFont);
            if (normal.isValid())
                return normal.value<QFont>();
            if (w == m_root)
                break;
        }
        // Nothing between it and the root was sized: it would have inherited the application's font.
        return QApplication::font(widget);
    }

    void apply(QWidget *widget)
    {
        if (sizesItsOwnFont(widget))
            return;
        QVariant normal = widget->property(kNormalFont);
        if (!normal.isValid()) {
            // A widget that inherits its font follows the root; the root and widgets built with a font
            // of their own keep that font as their normal size.
            const bool ownFont = widget->testAttribute(Qt::WA_SetFont);
            if (widget != m_root && !ownFont && !styledBySheet(widget))
                return;
            if (ownFont)
                normal = widget->font();
            else
                normal = widget == m_root ? QApplication::font(widget) : inheritedNormal(widget);
            widget->setProperty(kNormalFont, normal);
        }
        const QFont font = scaled(normal.value<QFont>(), m_scale);
        if (widget->font() != font)
            widget->setFont(font);
    }

    QPointer<QWidget> m_root;
    double m_scale = 1.0;
};
} // namespace

void scaleFonts(QWidget *root, double scale)
{
    auto *scaler = root->findChild<FontScaler *>(QLatin1String(kScaler), Qt::FindDirectChildrenOnly);
    if (!scaler)
        scaler = new FontScaler(root);
    scaler->setScale(scale);
}

void keepOwnFontSize(QWidget *widget)
{
    widget->setProperty(kOwnFontSize, true);
}

} // namespace ui
