#pragma once

class QScrollBar;

namespace ui
{

// Draws the scroll bar as the application's style does, with its groove kept as a picture made once
// per size, palette and state. The style lays the groove's gradient over the bar's whole length in
// strips spread over worker threads, on every repaint: a long bar that follows every wheel step of a
// large list would wait for those threads at each step, and longest on a busy machine.
void keepGrooveDrawn(QScrollBar *bar);

} // namespace ui
