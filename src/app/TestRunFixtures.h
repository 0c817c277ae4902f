#pragma once

#include <QString>

// Libraries that automated interface runs start on ("--sample-library", "--relink-prompt-fixture").
// Each builder removes its previous tree, builds it again below the base folder and returns its
// root folder; a failed file operation throws FileError (WaveFile.h). Files written before a failure
// stay until the next build removes them.

// Where buildSampleLibraryFixture builds the sample library below the base folder.
QString sampleLibraryFolder(const QString &baseFolder);

// "BellwickSample": five generated tones in "Event/Session 1", "Event/Session 2" and the root; no sidecar.
QString buildSampleLibraryFixture(const QString &baseFolder);

// "BellwickRelinkPrompt": "SessionA" holds only a sidecar whose entry "sting.wav" has no file, while
// "SessionB" and "SessionC" hold identical copies of it, so the first scan asks the operator to pick one.
QString buildRelinkPromptFixture(const QString &baseFolder);
