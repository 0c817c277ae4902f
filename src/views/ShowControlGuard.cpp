#include "views/ShowControlGuard.h"

#include "views/ClipListView.h"

#include "ui/Palette.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace
{

// The one show control the operator clicked into last, while the pointer stays on it. One for the
// whole application: clicking another control, or choosing from the picker's list (whose popup
// swallows the pointer's leaving), ends it.
QPointer<QWidget> &clickedControl()
{
    static QPointer<QWidget> control;
    return control;
}

double relativeLuminance(const QColor &color)
{
    auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ring around the focused control: the bright accent, or the window's text colour where the accent
// would not stand out from the window 3:1.
class FocusRing : public QWidget
{
public:
    explicit FocusRing(QWidget *control) : QWidget(control)
    {
        setObjectName(QStringLiteral("focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    static QColor colorOn(const QPalette &palette)
    {
        const QColor window = palette.color(QPalette::Window);
        const QColor accent = ui::roleColor(palette, ui::ColorRole::Accent);
        return contrastRatio(accent, window) >= 3.0 ? accent : palette.color(QPalette::WindowText);
    }

    void follow(bool focused)
    {
        setGeometry(parentWidget()->rect());
        raise();
        setVisible(focused);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colorOn(parentWidget()->palette()), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

bool isTabKey(const QKeyEvent &key)
{
    return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
}

bool isOpenKey(const QKeyEvent &key)
{
    const bool plain = !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    return plain && (key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter);
}

class ShowControlGuard : public QObject
{
public:
    ShowControlGuard(QWidget *control, ShowControlKeys keys)
        : QObject(control), m_control(control), m_keys(keys), m_ring(new FocusRing(control))
    {
        // Reachable with Tab, as every part of the window is; never by a click or the wheel.
        control->setFocusPolicy(Qt::TabFocus);
        control->installEventFilter(this);
        // A picker's interaction ends when its list closes, in a window of its own.
        if (auto *combo = qobject_cast<QComboBox *>(control)) {
            m_popup = combo->view()->window();
            m_popup->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_popup) {
            if (event->type() == QEvent::Hide) {
                // The choice is made: the next wheel over the picker must not make another.
                leaveControl();
                giveKeysToClipTable();
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            clickedControl() = m_control;
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            leaveControl();
            break;
        case QEvent::MouseButtonRelease:
            giveKeysToClipTable();
            break;
        case QEvent::Wheel:
            if (clickedControl() != m_control) {
                // Left unaccepted, so that it goes on to the scroll area beneath.
                event->ignore();
                return true;
            }
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
            m_ring->follow(m_control->hasFocus());
            break;
        case QEvent::KeyPress:
            return m_keys == ShowControlKeys::Deliberate && answerDeliberately(static_cast<QKeyEvent &>(*event));
        default:
            break;
        }
        return false;
    }

private:
    // True when the key was kept from the control. Tab moves on; a picker's list opens on Space or
    // Return (the open list, a window of its own, then takes the arrows); nothing else reaches the
    // control, so no arrow, page key, Home, End or typed letter changes the output or the position.
    bool answerDeliberately(QKeyEvent &key)
    {
        if (isTabKey(key))
            return false;
        auto *combo = qobject_cast<QComboBox *>(m_control.data());
        if (combo && isOpenKey(key))
            combo->showPopup();
        key.accept();
        return true;
    }

    void leaveControl()
    {
        if (clickedControl() == m_control)
            clickedControl() = nullptr;
    }

    void giveKeysToClipTable()
    {
        // After the control has handled the release (a slider ends its drag then).
        QTimer::singleShot(0, this, [control = m_control] {
            if (!control)
                return;
            auto *table = control->window()->findChild<ClipListView *>();
            if (table && table->isVisible())
                table->setFocus(Qt::MouseFocusReason);
        });
    }

    QPointer<QWidget> m_control;
    ShowControlKeys m_keys;
    FocusRing *m_ring;
    QWidget *m_popup = nullptr;
};

} // namespace

void guardShowControl(QWidget *control, ShowControlKeys keys)
{
    new ShowControlGuard(control, keys);
}
