#pragma once

#include <QtGlobal>

class QNetworkReply;

// Holds a network reply to at most limit bytes of body. A reply keeps everything that arrives until it
// is read, so a server's answer of any size would otherwise end up in memory whole: the reply is
// aborted as soon as it announces a larger body or more than limit bytes have arrived, and nothing
// more is read. Call before the event loop runs again; the reply then finishes with an aborted-
// operation error and replyPassedLimit() tells that apart from other aborts.
void limitReplySize(QNetworkReply *reply, qint64 limit);
bool replyPassedLimit(const QNetworkReply *reply);
