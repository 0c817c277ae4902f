#pragma once

#include "soundserver/SoundServerOutput.h"

#include <QTest>

// A test program that includes this header is started by CTest through scripts/with-pipewire, which
// gives it a private PipeWire with its PulseAudio server whichever server the rest of the run uses.
// Without one (PipeWire not installed, or the program started by hand elsewhere) it fails: its checks
// are about PipeWire's own output and mean nothing on another server.
#define BELLWICK_REQUIRE_PIPEWIRE()                                                                                    \
    do {                                                                                                               \
        if (!pulseServerIsPipeWire())                                                                                  \
            QFAIL("the sound server is not PipeWire's: run the test through scripts/with-pipewire (PipeWire, "         \
                  "pipewire-pulse and wireplumber installed)");                                                        \
    } while (false)
