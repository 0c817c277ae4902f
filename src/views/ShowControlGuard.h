#pragma once

class QWidget;

// Which keys a guarded control answers while it holds the focus.
enum class ShowControlKeys {
    // Its own stepping keys (a volume: arrows and page keys, each change its own undo step).
    Stepped,
    // None that change it (the playback position; the output picker, whose list Space or Return
    // opens, and whose list alone takes the arrows).
    Deliberate,
};

// Controls that change the show (the output device, the master and clip volumes, the playback
// position) must not change from a stray key or scroll. A guarded control never takes the keyboard
// focus by a click or the wheel (only Tab reaches it), so arrow and page keys stay with the clip
// table; it takes the wheel only after the operator clicked into it, until the pointer leaves it or
// another control is clicked into, and a picker only until a choice from its list (unclicked, the
// wheel scrolls what lies beneath); when a mouse interaction with it ends, the keyboard focus goes to
// the window's clip table. While Tab has it focused, it shows a ring that stands out from the window
// (3:1 at least), and answers only the keys its kind allows.
void guardShowControl(QWidget *control, ShowControlKeys keys = ShowControlKeys::Stepped);
