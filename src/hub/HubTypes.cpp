/*
 * Compares two plays field by field and builds the operator's messages that carry a number.
 */
#include "hub/HubTypes.h"

bool operator==(const HubPlay &a, const HubPlay &b)
{
    // Plain equality is tried first, so normalising is paid for only when the texts differ: "é" as
    // one code point then equals "e" followed by U+0301.
    const auto sameText = [](const QString &x, const QString &y) {
        return x == y || x.normalized(QString::NormalizationForm_C) == y.normalized(QString::NormalizationForm_C);
    };
    // Tags and mode get no normalising, so the same accent spelled two ways makes them differ.
    return a.id == b.id && a.collectionId == b.collectionId && a.recordingId == b.recordingId &&
           a.entryId == b.entryId && a.eventId == b.eventId && sameText(a.title, b.title) &&
           sameText(a.filename, b.filename) && a.tags == b.tags && a.startedAt == b.startedAt && a.mode == b.mode &&
           a.source == b.source;
}

namespace HubMessages
{

QString unavailable(int statusCode)
{
    return QStringLiteral("Hub is unavailable or could not accept this record (%1).").arg(statusCode);
}

QString held(qsizetype count)
{
    return QStringLiteral("%1 plays refused by the hub are held; connect again in Settings to retry them.").arg(count);
}

QString waiting(qsizetype count)
{
    return QStringLiteral("%1 plays waiting to sync.").arg(count);
}

} // namespace HubMessages
