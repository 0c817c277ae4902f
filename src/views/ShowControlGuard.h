#pragma once

class QWidget;

// Controls that change the show (the output device, the master and clip volumes, the playback
// position) must not change from a stray key or scroll. A guarded control never takes the keyboard
// focus by a click or the wheel (only Tab reaches it), so arrow and page keys stay with the clip
// table; it takes the wheel only after the operator clicked into it, until the pointer leaves it or
// another control is clicked into, and a picker only until a choice from its list (unclicked, the
// wheel scrolls what lies beneath); when a mouse interaction with it ends, the keyboard focus goes to
// the window's clip table.
void guardShowControl(QWidget *control);
