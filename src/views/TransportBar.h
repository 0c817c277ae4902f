#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class BookmarkScrubber;
class LibraryStore;
class PlaybackSession;
class QLabel;
class QPushButton;
class QToolButton;

// The transport strip of the main window: Previous, Recue, Play/Pause, Stop and Next, the title and
// times of the clip on show, the position scrubber with its bookmark marks, and the message banner.
// It holds no state: everything is derived from the library and the playback session whenever one of
// their observed values changes, and every button only calls a session or library operation.
// The clip on show is the loaded clip when the library still holds it, else the selected clip.
// GUI thread only; both stores must outlive the bar.
class TransportBar : public QWidget
{
    Q_OBJECT
public:
    TransportBar(LibraryStore &library, PlaybackSession &playback, double scale = 1.0, QWidget *parent = nullptr);

    void setScale(double scale);
    double scale() const { return m_scale; }

    // The clip the bar shows, worked out afresh.
    std::optional<ResolvedClip> displayedClip() const;
    // Position and duration of the clip on show: the live values for the loaded clip, else its saved ones.
    double displayedPosition() const;
    double displayedDuration() const;

    BookmarkScrubber *scrubber() const { return m_scrubber; }

Q_SIGNALS:
    // The operator asked to edit a bookmark of the clip on show (Ctrl-click on its mark).
    void editBookmarkRequested(const ResolvedClip &clip, const ZezUrurozer &bookmark);

private:
    struct Shown {
        std::optional<ResolvedClip> clip;
        double position = 0;
        double duration = 0;
    };

    Shown shown() const;
    void buildControls();
    QToolButton *addTransportButton(const QString &symbol, const QString &label, const QString &identifier);
    void applyScale();
    void refresh();
    void refreshPlayPause();
    void refreshBanner();
    void showPlayingClip();
    void dismissMessage();
    void seekDisplayedClip(double seconds);
    void editDisplayedBookmark(const ZezUrurozer &bookmark);

    LibraryStore &m_library;
    PlaybackSession &m_playback;
    double m_scale = 1.0;

    QList<QToolButton *> m_smallButtons;
    QToolButton *m_playPause = nullptr;
    QWidget *m_titleRow = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_showPlaying = nullptr;
    QLabel *m_elapsed = nullptr;
    QLabel *m_remaining = nullptr;
    QLabel *m_duration = nullptr;
    BookmarkScrubber *m_scrubber = nullptr;
    QWidget *m_bannerRow = nullptr;
    QLabel *m_message = nullptr;
    QToolButton *m_dismiss = nullptr;
};
