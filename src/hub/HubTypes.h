#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <optional>

// Value types of the playback-history hub: what is posted, what is kept in the state file and what
// the hub answers. Their JSON dialect lives in HubJson.h.

// One recorded start of a clip; the body of a posted play and an element of the pending and recent lists.
struct HubPlay {
    QUuid id;
    QUuid collectionId;
    QUuid recordingId;
    QUuid entryId;
    std::optional<QUuid> eventId; // none: a rehearsal
    QString title;
    QString filename;
    QStringList tags;
    QDateTime startedAt;
    QString mode;   // "rehearsal" or "performance"; any text is kept as read
    QString source; // "bell_wick"

    // Titles and file names compare as canonically equivalent text; start times as instants.
    friend bool operator==(const HubPlay &a, const HubPlay &b);
};

// The connected hub account.
struct HubConnection {
    QUrl origin;
    QUuid collectionId;
    std::optional<QUuid> userId;
    // False when the origin's scheme or host was written in other than lower case: QUrl lower-cases
    // both, so "HTTPS://" or "LOCALHOST" would otherwise read as what they are not.
    bool originWrittenExactly = true;
    friend bool operator==(const HubConnection &, const HubConnection &) = default;
};

// One event of the connected collection, offered in the event picker.
struct HubEvent {
    QUuid id;
    QString name;
    std::optional<QString> startsOn; // as the hub sent it, not parsed
    friend bool operator==(const HubEvent &, const HubEvent &) = default;
};

// One row of a recording's history as the hub reports it.
struct HubHistory {
    QUuid id;
    QString startedAt; // as the hub sent it, not parsed here
    QString mode;
    std::optional<QString> eventName; // none: a rehearsal
    friend bool operator==(const HubHistory &, const HubHistory &) = default;
};

// A play the hub refused for good after it was sent, with the HTTP status it answered. Held plays are
// never posted again by a sync run; connecting a profile of their collection tries them again.
struct HubHeldPlay {
    HubPlay play;
    int status = 0;
    friend bool operator==(const HubHeldPlay &, const HubHeldPlay &) = default;
};

// Everything the hub client keeps between launches: the whole content of the state file.
struct HubLocalState {
    std::optional<HubConnection> connection;
    std::optional<QUuid> selectedEventId; // none: rehearsal
    QList<HubEvent> events;
    QList<HubPlay> pending;  // oldest first
    QList<HubPlay> recent;   // oldest first, at most the newest 2000
    QList<HubHeldPlay> held; // oldest first; written only when there are any
    friend bool operator==(const HubLocalState &, const HubLocalState &) = default;
};

// The connection-profile file that the operator imports. The token goes to the keyring only.
struct HubConnectionProfile {
    QUrl origin;
    QUuid collectionId;
    QString token;
    bool originWrittenExactly = true; // as in HubConnection
    friend bool operator==(const HubConnectionProfile &, const HubConnectionProfile &) = default;
};

// Answers of the hub's HTTP API (read only).
struct HubMe {
    struct Collection {
        QUuid id;
        friend bool operator==(const Collection &, const Collection &) = default;
    };
    QUuid userId;
    QList<Collection> collections;
    friend bool operator==(const HubMe &, const HubMe &) = default;
};

struct HubAcknowledgment {
    QUuid id;
    bool created = false;
    friend bool operator==(const HubAcknowledgment &, const HubAcknowledgment &) = default;
};

struct HubEvents {
    QList<HubEvent> events;
    friend bool operator==(const HubEvents &, const HubEvents &) = default;
};

struct HubHistoryResponse {
    QList<HubHistory> plays;
    friend bool operator==(const HubHistoryResponse &, const HubHistoryResponse &) = default;
};

// A failure of the hub client that carries the one line shown to the operator. Network and JSON
// failures are raised as HubFailure with their own description; the hub's own messages as HubError.
class HubFailure : public std::exception
{
public:
    explicit HubFailure(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

class HubError : public HubFailure
{
public:
    using HubFailure::HubFailure;
};

// The hub answered with a status outside 200 to 299 (the text is the operator's line for it).
class HubRefusal : public HubError
{
public:
    HubRefusal(QString text, int status) : HubError(std::move(text)), m_status(status) {}
    int status() const { return m_status; }
    // Refused for good: a status that asking again cannot change. Unauthorised and forbidden (the
    // token may be renewed), a request time-out and too many requests may pass later; every other
    // 4xx, the history conflict (409) included, will not.
    bool isFinal() const
    {
        return m_status >= 400 && m_status <= 499 && m_status != 401 && m_status != 403 && m_status != 408 &&
               m_status != 429;
    }

private:
    int m_status;
};

// The hub's own messages, worded for the operator.
namespace HubMessages
{
inline const QString tokenUnreadable = QStringLiteral("Could not read Hub access from keyring.");
inline const QString tokenUnsaved = QStringLiteral("Could not save Hub access in keyring.");
inline const QString reconnect = QStringLiteral("Reconnect Kestrel Hub in Settings.");
inline const QString invalidResponse = QStringLiteral("Hub returned an invalid response.");
inline const QString accessNeedsAttention = QStringLiteral("Hub access needs attention in Settings.");
inline const QString conflict = QStringLiteral("A history conflict needs review; the local play has been kept.");
inline const QString notConfirmed = QStringLiteral("Hub did not confirm this play; the local record has been kept.");
inline const QString invalidProfile = QStringLiteral("Choose a valid Kestrel Hub connection profile.");
inline const QString syncBeforeChangingCollections =
    QStringLiteral("Sync the pending history before changing collections.");
inline const QString notEnrolled = QStringLiteral("This device is not enrolled in that collection.");
inline const QString syncBeforeSwitchingUsers =
    QStringLiteral("Sync pending history using its original account before switching users.");
inline const QString restoreBeforeReconnecting = QStringLiteral("Restore saved history before reconnecting.");
inline const QString connectionUnsaved = QStringLiteral("Could not save connection.");
inline const QString notConnected = QStringLiteral("Kestrel Hub is not connected.");
inline const QString readyToSync = QStringLiteral("Ready to sync.");
inline const QString nothingWaiting = QStringLiteral("No plays waiting to sync.");
inline const QString loadFailed =
    QStringLiteral("Saved Hub history could not be opened. The original file has been preserved.");
inline const QString saveFailed =
    QStringLiteral("Could not save playback history locally. Check available disk space and folder access.");
inline const QString historyNotRefreshed = QStringLiteral("History could not be refreshed. ");
// "Hub is unavailable or could not accept this record (<code>)."
QString unavailable(int statusCode);
// A request that got no answer within its time-out.
inline const QString timedOut = QStringLiteral("Hub is unavailable or could not accept this record (timed out).");
// Appended to the sync status while plays are held: how many, and how they are tried again.
QString held(qsizetype count);
// "<count> plays waiting to sync." (plural also for one)
QString waiting(qsizetype count);
} // namespace HubMessages
