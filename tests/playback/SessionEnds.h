#pragma once

#include "library/LibraryStore.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"

#include <QUuid>

// As the main window does: the end of a clip, posted by the session, comes back to it with the store,
// so that the clip's end action runs. The connection lives as long as the session.
inline void returnClipEndsToSession(Notifications &notifications, PlaybackSession &session, LibraryStore &store)
{
    QObject::connect(&notifications, &Notifications::posted, &session,
                     [&session, &store](const QString &name, const QVariant &payload) {
                         if (name == PlaybackSession::kEndedNaturallyNotification)
                             session.handleEndedNaturally(payload.value<QUuid>(), store);
                     });
}
