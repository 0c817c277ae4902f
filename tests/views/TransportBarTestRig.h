#pragma once

// A library of real folders and WAV files with an undo manager, and a playback session over the fake
// engine (calls completed by hand) with a fixed device list and no sleep inhibitor: what the transport
// bar and the clip inspector are built from in their tests.

#include "library/EditTestSupport.h"
#include "platform/Notifications.h"
#include "platform/SleepInhibitor.h"
#include "playback/PlaybackSession.h"
#include "support/FakeAudioEngine.h"
#include "support/FixedOutputDevices.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

struct TransportRig {
    EditLibrary library;
    FakeAudioEngine engine;
    Notifications notifications;
    FixedOutputDevices devices;
    PlaybackSession session{engine, notifications, parts()};

    PlaybackSession::Parts parts()
    {
        PlaybackSession::Parts p;
        p.devices = &devices;
        p.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
        return p;
    }

    LibraryStore &store() { return library.store; }

    // Plays the clip through the session as the operator would: select, Play/Pause, the engine loads.
    bool play(const QUuid &clip)
    {
        library.store.setSelectedClipID(clip);
        session.togglePlayPause(library.store);
        if (!QTest::qWaitFor([this] { return engine.isWaiting(FakeAudioEngine::Op::Load); }, 5000))
            return false;
        engine.finish(FakeAudioEngine::Op::Load);
        return QTest::qWaitFor([this] { return session.state() == TransportState::Playing; }, 5000);
    }
};

template <typename T = QWidget> T *child(QWidget &parent, const QString &identifier)
{
    return parent.findChild<T *>(identifier);
}

// Whether the widget would be on screen were its top-level window shown.
inline bool shownIn(const QWidget *widget, const QWidget &top)
{
    return widget && widget->isVisibleTo(&top);
}
