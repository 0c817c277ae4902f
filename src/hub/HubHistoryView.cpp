/*
 * Shows when the selected clip's recording was played, merged from local plays and the hub's list,
 * and which playlists hold that recording. showClip() sets the clip and its key, and setHub() the
 * source of the history; they may come in either order. Drawing and loading are separate: render()
 * draws what the store already holds, while queueRefresh() asks the store for newer history, and
 * changes there come back to render() through its signals. The playlists do not depend on the hub
 * and are worked out only in showClip().
 */
#include "hub/HubHistoryView.h"

#include "hub/HubTrackingStore.h"
#include "library/LibraryStore.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

namespace
{

// Works on the text of the address alone: "/a/../b.mp3" becomes "/b.mp3", but symbolic links are
// not followed.
QUrl standardized(const QUrl &url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
}

// Clips with different keys still match when they point at the same file. An empty address is left
// out, or two clips without a file would count as the same recording.
bool sameRecording(const ResolvedClip &a, const ResolvedClip &b)
{
    if (HubHistoryView::recordingKey(a.record) == HubHistoryView::recordingKey(b.record))
        return true;
    return !a.url.isEmpty() && standardized(a.url) == standardized(b.url);
}

// The rehearsal mode wins over an event id. An id that is not among the locally held events falls
// through to the general name.
QString localEventName(const HubPlay &play, const HubLocalState &local)
{
    if (play.mode == QLatin1String("rehearsal"))
        return QStringLiteral("Rehearsal");
    if (play.eventId) {
        for (const HubEvent &event : local.events) {
            if (event.id == *play.eventId)
                return event.name;
        }
    }
    return QStringLiteral("Retreat");
}

void clearLines(QVBoxLayout *layout)
{
    // takeAt() only detaches the item. The widget belongs to its parent widget, not to the item,
    // so it needs its own delete or it would stay on screen.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QWidget *rowBlock(const HubHistoryView::Row &row, QWidget *parent)
{
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("hub-history-row"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel *event = wrappingLabel(row.event, captionFont(), block);
    event->setObjectName(QStringLiteral("hub-history-event"));
    QLabel *date = secondaryLabel(HubHistoryView::dateText(row.date), captionFont(), block);
    date->setObjectName(QStringLiteral("hub-history-date"));
    layout->addWidget(event);
    layout->addWidget(date);
    // A play that is both pending and held shows only the pending line.
    if (row.pending) {
        QLabel *pending = wrappingLabel(QStringLiteral("Waiting to sync"), captionFont(), block);
        pending->setObjectName(QStringLiteral("hub-history-pending"));
        setTextColor(pending, color::orange());
        layout->addWidget(pending);
    } else if (row.held) {
        QLabel *held = wrappingLabel(QStringLiteral("Not confirmed: refused by the hub"), captionFont(), block);
        held->setObjectName(QStringLiteral("hub-history-held"));
        setTextColor(held, color::orange());
        layout->addWidget(held);
    }
    return block;
}

} // namespace

HubHistoryView::HubHistoryView(LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_library(library), m_rows(new QWidget(this)), m_rowLines(new QVBoxLayout(m_rows)),
      m_connectedBlock(new QWidget(this)), m_playlists(new QWidget(this)), m_playlistLines(new QVBoxLayout)
{
    setObjectName(QStringLiteral("hub-history"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *title = wrappingLabel(QStringLiteral("Previous use"), headlineFont(), this);
    title->setObjectName(QStringLiteral("hub-history-title"));
    layout->addWidget(title);

    m_note = secondaryLabel(QString(), captionFont(), this);
    m_note->setObjectName(QStringLiteral("hub-history-note"));
    layout->addWidget(m_note);

    m_rows->setObjectName(QStringLiteral("hub-history-rows"));
    m_rowLines->setContentsMargins(0, 0, 0, 0);
    m_rowLines->setSpacing(8);
    layout->addWidget(m_rows);
    // Hidden here because the first render() has no rows, and renderRows() then returns as
    // unchanged before it reaches its own setVisible().
    m_rows->setVisible(false);

    auto *connected = new QVBoxLayout(m_connectedBlock);
    connected->setContentsMargins(0, 0, 0, 0);
    connected->setSpacing(8);
    m_refresh = new QPushButton(QStringLiteral("Refresh History"), m_connectedBlock);
    m_refresh->setObjectName(QStringLiteral("hub-refresh-history"));
    connect(m_refresh, &QPushButton::clicked, this, &HubHistoryView::refreshHistory);
    connected->addWidget(m_refresh, 0, Qt::AlignLeft);
    connected->addWidget(
        secondaryLabel(QStringLiteral("Records playback starts, not completion."), captionFont(), m_connectedBlock));
    layout->addWidget(m_connectedBlock);

    m_playlists->setObjectName(QStringLiteral("hub-history-playlists"));
    auto *playlists = new QVBoxLayout(m_playlists);
    playlists->setContentsMargins(0, 0, 0, 0);
    playlists->setSpacing(8);
    playlists->addWidget(wrappingLabel(QStringLiteral("In this library"), captionFont(QFont::DemiBold), m_playlists));
    m_playlistLines->setSpacing(2);
    // This inner layout holds the name labels alone, so clearing it leaves the heading above and
    // the remark below in place.
    playlists->addLayout(m_playlistLines);
    playlists->addWidget(
        secondaryLabel(QStringLiteral("Playlist membership does not mean it was played."), captionFont(), m_playlists));
    layout->addWidget(m_playlists);
    m_playlists->setVisible(false);

    render();
}

void HubHistoryView::setHub(HubTrackingStore *hub)
{
    if (m_hub == hub)
        return;
    // Without this the previous hub would go on triggering render(). A null hub is accepted and
    // brings back the note about connecting.
    if (m_hub)
        disconnect(m_hub, nullptr, this, nullptr);
    m_hub = hub;
    if (m_hub) {
        connect(m_hub, &HubTrackingStore::localChanged, this, &HubHistoryView::render);
        connect(m_hub, &HubTrackingStore::historyChanged, this, &HubHistoryView::render);
    }
    render();
    if (isVisible())
        queueRefresh();
}

void HubHistoryView::showClip(const ResolvedClip &clip)
{
    const QUuid key = recordingKey(clip.record);
    const bool newRecording = m_recordingKey != key;
    m_clip = clip;
    m_recordingKey = key;
    // Done on every call, since the same recording can arrive as another clip or the library may
    // have changed. The history depends on the key alone, so it is redrawn and requested only for
    // a new key.
    renderPlaylists();
    if (newRecording) {
        render();
        if (isVisible())
            queueRefresh();
    }
}

// Records with the same recordingID share one history; a record without one is tracked under its
// own id.
QUuid HubHistoryView::recordingKey(const ClipRecord &record)
{
    return record.recordingID.value_or(record.id);
}

QList<HubHistoryView::Row> HubHistoryView::rows(const HubTrackingStore &hub, const QUuid &recordingKey)
{
    return mergeRows(hub.localPlays(recordingKey), hub.local(), hub.history().value(recordingKey));
}

// For example, local plays A at 10:00 and B at 9:00 with server rows B and C at 11:00 give C, A,
// B: B appears once, from its local row. The pending and held marks come from the local lists, so
// a row known only to the server has neither.
QList<HubHistoryView::Row> HubHistoryView::mergeRows(const QList<HubPlay> &localPlays, const HubLocalState &local,
                                                     const QList<HubHistory> &serverRows)
{
    QList<Row> rows;
    rows.reserve(localPlays.size() + serverRows.size());
    for (const HubPlay &play : localPlays) {
        const bool pending = std::any_of(local.pending.cbegin(), local.pending.cend(),
                                         [&play](const HubPlay &waiting) { return waiting.id == play.id; });
        const bool held = std::any_of(local.held.cbegin(), local.held.cend(),
                                      [&play](const HubHeldPlay &refused) { return refused.play.id == play.id; });
        rows.append({play.id, play.startedAt, localEventName(play, local), pending, held});
    }
    for (const HubHistory &server : serverRows) {
        // A play that is both here and on the hub keeps its local row, with its event name and pending mark.
        const bool local = std::any_of(localPlays.cbegin(), localPlays.cend(),
                                       [&server](const HubPlay &play) { return play.id == server.id; });
        if (!local)
            rows.append({server.id, serverDate(server.startedAt),
                         server.eventName.value_or(QStringLiteral("Rehearsal")), false, false});
    }
    // Newest first. The sort is stable, so of two rows with the same start the local one stays
    // ahead of the server's.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.date > b.date; });
    return rows;
}

QDateTime HubHistoryView::serverDate(const QString &text)
{
    // An internet date-time: date, "T", time with optional fraction, then "Z" or an offset.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return distantPast();
    auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Brings the fraction to exactly three digits: "5" becomes 500 ms, "123456" becomes 123 ms and
    // a missing fraction 0.
    const int milliseconds = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    // The pattern checks only the number of digits, so month 13 or second 60 gets this far and is
    // refused here.
    if (!date.isValid() || !time.isValid())
        return distantPast();
    if (match.hasCaptured(8))
        return QDateTime(date, time, QTimeZone::utc());
    const int hours = number(10);
    const int minutes = number(11);
    if (hours > 23 || minutes > 59)
        return distantPast();
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    // The offset is given in seconds: "+02:00" is 7200, so 12:00 with that offset becomes 10:00
    // UTC.
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60))).toUTC();
}

// Returned for text that cannot be read as a date. It is a valid date itself, so such a row still
// sorts, behind those with later dates.
QDateTime HubHistoryView::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString HubHistoryView::dateText(const QDateTime &date, const QLocale &locale)
{
    // The abbreviated style: the locale's long date without the weekday and with short month names.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // Takes the separator along with the weekday: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and
    // the next step makes it "MMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("dddd[,\\s]*"));
    dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Hours and minutes: some locales' short time (the C locale's among them) carries seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Removes the separator too, so "HH:mm:ss" becomes "HH:mm" and not "HH:mm:".
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    timeFormat.remove(seconds);
    // Converted once before it is split, so that the day and the hour agree when local time falls
    // on another day than the given time.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat);
}

QList<LibraryNode> HubHistoryView::containingPlaylists(const ResolvedClip &clip, const QList<LibraryNode> &nodes)
{
    QList<LibraryNode> found;
    for (const LibraryNode &node : nodes) {
        // A playlist that holds the recording twice is still listed once. Only the node's own
        // clips are searched, so a nested playlist is found only when `nodes` lists it too.
        const bool holds = std::any_of(node.clips.cbegin(), node.clips.cend(),
                                       [&clip](const ResolvedClip &other) { return sameRecording(clip, other); });
        if (holds)
            found.append(node);
    }
    return found;
}

void HubHistoryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restored window; they do not ask
    // the hub again.
    if (!event->spontaneous())
        queueRefresh();
}

void HubHistoryView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Leaving the screen drops a refresh that has not started yet.
    m_refreshQueued = false;
}

void HubHistoryView::queueRefresh()
{
    // Queued, so that an owner that shows the view and then hands it the new clip in one pass asks
    // for the new clip's history only.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // Runs when control is back in the event loop. With this view as the context, the call is
    // dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // hideEvent() may have withdrawn the request. After a quick hide and show two timers are
        // waiting: the first serves the new request and the second finds the flag down.
        if (!m_refreshQueued)
            return;
        m_refreshQueued = false;
        if (isVisible())
            refreshHistory();
    });
}

void HubHistoryView::refreshHistory()
{
    // Reached from the button and from the queued refresh; without a hub, a clip or a connection
    // there is nothing to ask for.
    if (!m_hub || !m_recordingKey || !m_hub->local().connection)
        return;
    // The store reports a failure in its status line and keeps the earlier rows.
    m_hub->refreshHistory(*m_recordingKey);
}

void HubHistoryView::render()
{
    const bool connected = m_hub && m_hub->local().connection.has_value();
    // Local plays are listed without a connection too, so the note about connecting can stand
    // above rows.
    const QList<Row> all = m_hub && m_recordingKey ? rows(*m_hub, *m_recordingKey) : QList<Row>();
    if (!connected)
        m_note->setText(QStringLiteral("Connect Kestrel Hub in Settings to track retreat playback."));
    else if (all.isEmpty())
        m_note->setText(QStringLiteral("No playback history loaded."));
    m_note->setVisible(!connected || all.isEmpty());
    renderRows(all.mid(0, kShownRows));
    m_connectedBlock->setVisible(connected);
}

void HubHistoryView::renderRows(const QList<Row> &rows)
{
    // Store signals that leave these rows as they were do not rebuild the widgets.
    if (rows == m_shownRows && m_rowLines->count() == rows.size())
        return;
    m_shownRows = rows;
    clearLines(m_rowLines);
    for (const Row &row : rows)
        m_rowLines->addWidget(rowBlock(row, m_rows));
    m_rows->setVisible(!rows.isEmpty());
}

void HubHistoryView::renderPlaylists()
{
    QStringList names;
    if (m_clip) {
        for (const LibraryNode &node : containingPlaylists(*m_clip, m_library.allNodes()))
            names.append(node.sidecar.displayName.value_or(node.name));
    }
    // Names are compared, not nodes: a renamed playlist is redrawn at the next showClip(), and two
    // playlists of the same name keep two lines.
    if (names == m_playlistNames && m_playlistLines->count() == names.size())
        return;
    m_playlistNames = names;
    clearLines(m_playlistLines);
    for (const QString &name : std::as_const(names)) {
        QLabel *line = secondaryLabel(name, captionFont(), m_playlists);
        line->setObjectName(QStringLiteral("hub-history-playlist"));
        m_playlistLines->addWidget(line);
    }
    m_playlists->setVisible(!names.isEmpty());
}
