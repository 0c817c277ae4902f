#pragma once

#include "hub/HubTypes.h"

#include <QByteArray>

// The hub's one JSON dialect. Written documents: keys in snake_case, sorted, compact, absent
// optionals left out, UUIDs upper-case, dates "yyyy-MM-ddTHH:mm:ssZ" (fractions cut off), every "/"
// in a string escaped. Read documents: each key converted from snake_case before matching, unknown
// keys ignored, no defaults: a missing required key or a wrong value fails the whole document with a
// HubFailure describing what was wrong.
namespace HubJson
{

QByteArray encode(const HubPlay &play);
QByteArray encode(const HubLocalState &state);
QByteArray encode(const HubHistory &row);
QByteArray encode(const HubConnectionProfile &profile);

HubPlay decodePlay(const QByteArray &bytes);
HubLocalState decodeLocalState(const QByteArray &bytes);
HubConnectionProfile decodeProfile(const QByteArray &bytes);
HubHistory decodeHistoryRow(const QByteArray &bytes);
HubMe decodeMe(const QByteArray &bytes);
HubAcknowledgment decodeAcknowledgment(const QByteArray &bytes);
HubEvents decodeEvents(const QByteArray &bytes);
HubHistoryResponse decodeHistory(const QByteArray &bytes);

// Helpers of the dialect, shared with the request paths.
QString uuidText(const QUuid &id); // canonical, upper-case, no braces
QString dateText(const QDateTime &when);
QString snakeCase(const QString &fieldName); // "collectionId" -> "collection_id"
QString fromSnakeCase(const QString &key);   // "collection_id" -> "collectionId"

} // namespace HubJson
