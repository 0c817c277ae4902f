#pragma once

#include "harness/OperatorSession.h"

#include <QRegularExpression>

// The sample library ("--sample-library") as the playback journeys use it.

// The sample clips' lengths as the inspector shows them: which clip is selected.
inline const QString kBedLength = QStringLiteral("0:08");
inline const QString kIntroLength = QStringLiteral("0:03");

// Chooses the journey's own output device (a null sink whose name holds `label`, one word that no other
// journey's sink holds, so that parallel journeys never hear each other) in the output picker, as an
// operator chooses the show's device.
bool chooseOwnOutput(OperatorSession &session, const QString &label);

// Starts the sample library, chooses the journey's own output and selects "bed.wav" (8 s) in
// "Session 1", whose playlist holds "bed.wav" then "intro.wav".
bool startOnBed(OperatorSession &session, const QString &label);

// The sample library's "Session 1" folder on disk; empty when it is not there.
QString sessionOneFolder(OperatorSession &session);

// The first word in the region that looks like the pattern, e.g. a percentage or a time, on a new
// screenshot; an empty word when none does.
ScreenWord wordLike(OperatorSession &session, const QRect &region, const QRegularExpression &pattern);
