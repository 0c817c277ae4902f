#pragma once

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;

// Holds a network reply to at most limit bytes of body. A reply keeps everything that arrives until it
// is read, and Qt's network thread goes on reading while the interface thread is busy elsewhere, so a
// server's answer of any size would otherwise end up in memory whole. The body is taken out of the
// reply as it arrives, Qt reads only a little ahead of that, and the reply is aborted as soon as it
// announces a larger body or more than limit bytes have arrived. Call before the event loop runs
// again; the reply then finishes with an aborted-operation error and replyPassedLimit() tells that
// apart from other aborts. The answer is read with takeReplyBody(), not with the reply's own read.
void limitReplySize(QNetworkReply *reply, qint64 limit);
bool replyPassedLimit(const QNetworkReply *reply);
QByteArray takeReplyBody(QNetworkReply *reply);
