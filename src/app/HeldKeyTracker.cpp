#include "app/HeldKeyTracker.h"

#include <QKeyEvent>

bool HeldKeyTracker::isHeldOnceKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace ||
           key == Qt::Key_Delete;
}

void HeldKeyTracker::observe(const QKeyEvent &event, const void *window)
{
    const int key = event.key();
    if (isHeldOnceKey(key)) {
        if (event.type() == QEvent::KeyPress) {
            if (continuesHold(event, window))
                m_repeating.insert(key);
            else
                m_repeating.remove(key);
            m_downIn.insert(key, window);
        } else {
            // Even a release Qt flagged as a repeat's: the press of its pair carries the flag too.
            m_downIn.remove(key);
        }
    }
    m_last = KeyEvent{key, event.type(), static_cast<unsigned long>(event.timestamp()), event.nativeScanCode()};
}

bool HeldKeyTracker::continuesHold(const QKeyEvent &press, const void *window) const
{
    if (press.isAutoRepeat())
        return true;
    const int key = press.key();
    // X11's pair: the release just before, of the same key, with no other key between. Only events
    // of the window system (which carry its key code) are paired: a program's own key clicks come
    // in the same millisecond without being held.
    if (m_last && m_last->key == key && m_last->type == QEvent::KeyRelease && m_last->scanCode != 0 &&
        m_last->scanCode == press.nativeScanCode()) {
        const unsigned long pressTime = press.timestamp();
        return pressTime >= m_last->timestamp && pressTime - m_last->timestamp <= kRepeatPairMs;
    }
    // XKB's detectable auto-repeat: a press while the key is down in the same window.
    const auto down = m_downIn.constFind(key);
    return down != m_downIn.cend() && down.value() == window;
}

bool HeldKeyTracker::isRepeat(const QKeyEvent &event) const
{
    return event.isAutoRepeat() || (isHeldOnceKey(event.key()) && m_repeating.contains(event.key()));
}

void HeldKeyTracker::reset()
{
    m_downIn.clear();
    m_repeating.clear();
    m_last.reset();
}

void HeldKeyTracker::forgetKeysDownIn(const void *window)
{
    m_downIn.removeIf([window](const auto &entry) { return entry.value() == window; });
}
