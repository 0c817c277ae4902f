#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

class QNetworkReply;

// Holds a network reply to a deadline for the whole request. Qt's transfer time-out only notices a
// server that falls silent: one that sends a byte now and then would hold the request for ever.
// Call before the event loop runs again; when the deadline passes the reply is aborted (it finishes
// with an aborted-operation error) and replyPassedDeadline() tells that apart from other aborts.
void limitReplyTime(QNetworkReply *reply, std::chrono::milliseconds deadline);
bool replyPassedDeadline(const QNetworkReply *reply);

// True when a finished reply's answer broke off: the connection failed after the status line came, or
// the body (bodyBytes long) is shorter than the length its header announced. Either is a lost
// connection, never an answer to read.
bool replyBrokeOff(const QNetworkReply *reply, qint64 bodyBytes);

// What the operator reads when an answer broke off.
inline const QString kConnectionLostText = QStringLiteral("The network connection was lost.");
