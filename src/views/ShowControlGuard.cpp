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

class ShowControlGuard : public QObject
{
public:
    explicit ShowControlGuard(QWidget *control) : QObject(control), m_control(control)
    {
        control->setFocusPolicy(Qt::NoFocus);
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
            if (event->type() == QEvent::Hide)
                giveKeysToClipTable();
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_clickedInto = true;
            break;
        case QEvent::Leave:
            m_clickedInto = false;
            break;
        case QEvent::MouseButtonRelease:
            giveKeysToClipTable();
            break;
        case QEvent::Wheel:
            if (!m_clickedInto) {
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
    bool m_clickedInto = false;
};

} // namespace

void guardShowControl(QWidget *control)
{
    new ShowControlGuard(control);
}
