#pragma once

#include "harness/OperatorSession.h"

#include <QHash>

// A screen checked for readability once everything it should show is there, with where each text was
// found (to click it, or to measure it against another screen), from one screenshot.
struct ScreenCheck {
    ReadabilityReport report;
    QHash<QString, QRect> boxes; // the texts that were found
    bool shows(const QString &text) const { return boxes.contains(text); }
};

// Takes screenshots of the region (the main window when empty) until all the texts are shown or the time
// runs out, then judges each text on that last screenshot, which is kept as <screen>.png. Waiting and
// checking share one reading of the screen, so a journey that checks many screens stays quick.
ScreenCheck readWhenShown(OperatorSession &session, const QString &screen, const QStringList &texts,
                          const QRect &region = {}, int timeoutMs = 10000);

// The words on the accent-coloured bands of a region (a selected row, a selected folder), each band read on
// its own: in a reading of the whole region the dark rows decide how it is split into ink and paper, and
// white text on the accent is lost with its background.
QList<ScreenWord> readAccentBands(const QImage &screenshot, const QRect &region);
