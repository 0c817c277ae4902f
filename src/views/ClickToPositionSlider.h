#pragma once

class QSlider;

// Makes a left click on the slider's track move the handle to the clicked point at once (and start a
// drag from there), instead of stepping a page towards it: a position control is aimed, not stepped.
void moveToClickedPosition(QSlider *slider);
