#include "views/ShowControlGuard.h"

#include "views/ClipListView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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

class ShowControlGuard : public QObject
{
public:
    explicit ShowControlGuard(QWidget *control) : QObject(control), m_control(control)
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
        default:
            break;
        }
        return false;
    }

private:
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
    QWidget *m_popup = nullptr;
};

} // namespace

void guardShowControl(QWidget *control)
{
    new ShowControlGuard(control);
}
