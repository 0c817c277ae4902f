#pragma once

#include "hub/HubTypes.h"
#include "model/LibraryTypes.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class HubTrackingStore;
class LibraryStore;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The clip inspector's "Previous use" block: when the selected clip's recording was played before
// (the plays recorded here merged with the hub's history of the recording, local plays not yet
// confirmed marked "Waiting to sync", plays the hub refused marked as not confirmed), then the
// playlists of this library that hold the clip.
// Everything shown is derived from the hub store and the library; the view changes no store field.
// It asks the hub for the recording's history when it comes on screen and when the shown recording
// changes while on screen. GUI thread only; the stores must outlive the view.
class HubHistoryView : public QWidget
{
    Q_OBJECT
public:
    // One line of the history: a play here or on the hub (both carry the same play id).
    struct Row {
        QUuid id;
        QDateTime date;
        QString event;
        bool pending = false;
        // Refused by the hub for good and kept here: never confirmed, and not waiting either.
        bool held = false;
        friend bool operator==(const Row &, const Row &) = default;
    };
    static constexpr int kShownRows = 20;

    explicit HubHistoryView(LibraryStore &library, QWidget *parent = nullptr);

    // The application's hub store; without one the view reads as not connected.
    void setHub(HubTrackingStore *hub);
    HubTrackingStore *hub() const { return m_hub; }
    void showClip(const ResolvedClip &clip);
    std::optional<QUuid> recordingKey() const { return m_recordingKey; }
    // The rows on show: the newest kShownRows of rows().
    const QList<Row> &shownRows() const { return m_shownRows; }

    // The id under which plays of the clip are recorded: its recording id, else its own id.
    static QUuid recordingKey(const ClipRecord &record);
    // The local plays of the recording, then the hub's rows of it that are not local plays, newest first.
    static QList<Row> rows(const HubTrackingStore &hub, const QUuid &recordingKey);
    static QList<Row> mergeRows(const QList<HubPlay> &localPlays, const HubLocalState &local,
                                const QList<HubHistory> &serverRows);
    // A hub start time: an internet date-time with or without fractional seconds; anything else is
    // dated in the most distant past, so it sorts last.
    static QDateTime serverDate(const QString &text);
    static QDateTime distantPast();
    // The locale's abbreviated date and short time, in local time.
    static QString dateText(const QDateTime &date, const QLocale &locale = QLocale());
    // The folders of the library, in its order, with a clip of the same recording or the same file;
    // each folder once.
    static QList<LibraryNode> containingPlaylists(const ResolvedClip &clip, const QList<LibraryNode> &nodes);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    void renderRows(const QList<Row> &rows);
    void renderPlaylists();
    void queueRefresh();
    void refreshHistory();

    LibraryStore &m_library;
    QPointer<HubTrackingStore> m_hub;
    std::optional<ResolvedClip> m_clip;
    std::optional<QUuid> m_recordingKey;
    QList<Row> m_shownRows;
    QStringList m_playlistNames;
    bool m_refreshQueued = false;

    QLabel *m_note;
    QWidget *m_rows;
    QVBoxLayout *m_rowLines;
    QWidget *m_connectedBlock;
    QPushButton *m_refresh;
    QWidget *m_playlists;
    QVBoxLayout *m_playlistLines;
};
