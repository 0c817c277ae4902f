/*
 * Passes each posted name and payload on to connected slots.
 */
#include "platform/Notifications.h"

void Notifications::post(const QString &name, const QVariant &payload)
{
    Q_EMIT posted(name, payload);
}
