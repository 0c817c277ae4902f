#pragma once

#include <QEvent>
#include <QHash>
#include <QSet>

#include <optional>

class QKeyEvent;

// Tells the first press of a held Space, Return/Enter or Delete/Backspace from its automatic
// repeats, in each shape the window system delivers them:
// - X11 repeats a held key as a release and a press with the same timestamp (a millisecond apart
//   at most); Qt flags the pair only when the press is already queued as it reads the release;
// - with XKB's detectable auto-repeat only presses arrive, without releases in between;
// - Qt's own repeat flag.
// A release can only be told from a repeat's release by the press that follows it, so the decision
// is made at the press: a press that pairs with the release just before it continues the hold; any
// other press after a release is new and acts at once.
// A key that went down in another window (a dialog closed on its press, so its release went
// nowhere) never makes the next press in this window a repeat.
// Fed every key event once, in arrival order, with the window it arrived at. GUI thread only.
class HeldKeyTracker
{
public:
    // A release and a press further apart than this are two presses: X stamps a repeat's pair in
    // the same millisecond, and no hand (nor xdotool) re-presses a key that quickly.
    static constexpr unsigned long kRepeatPairMs = 2;

    static bool isHeldOnceKey(int key);

    void observe(const QKeyEvent &event, const void *window);
    // True when the latest press of the event's key continued a hold (also for the event's own flag).
    bool isRepeat(const QKeyEvent &event) const;
    // The application lost the keyboard: no key it saw go down is known to be down any more.
    void reset();
    // A modal dialog now blocks the window: the window system's releases of keys that went down in it
    // are dropped there, so none of them is known to be down any more (a Delete that opened the removal
    // confirmation must not make the next Delete a repeat).
    void forgetKeysDownIn(const void *window);

private:
    struct KeyEvent {
        int key = 0;
        QEvent::Type type = QEvent::None;
        unsigned long timestamp = 0;
        quint32 scanCode = 0;
    };

    bool continuesHold(const QKeyEvent &press, const void *window) const;

    QHash<int, const void *> m_downIn; // key -> the window that saw it go down
    QSet<int> m_repeating;             // the latest press of the key continued a hold
    std::optional<KeyEvent> m_last;    // the latest key event of any key
};
