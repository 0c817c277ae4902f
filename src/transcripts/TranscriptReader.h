#pragma once

#include "model/LibraryTypes.h"
#include "transcripts/TranscriptDocument.h"
#include "transcripts/TranscriptText.h"

#include <QWidget>

#include <functional>
#include <optional>

class LibraryStore;
class PlaybackSession;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class TranscriptTextView;
class TranscriptionService;

// What the reader needs from the window around it: closing the window, opening the settings window,
// and the bookmark editor sheet (a window of the main views, made by the application).
struct TranscriptReaderHooks {
    std::function<void()> close;
    std::function<void()> openSettings;
    // Makes the editor for a bookmark of a clip (the clip's length, 0 when unknown, bounds its time).
    std::function<QDialog *(const QUuid &clipID, const ZezUrurozer &bookmark, double duration, QWidget *parent)>
        makeBookmarkEditor;
};

// The read-along view of one clip's transcript: a header with the text size controls, then either
// the prepare controls (no transcript yet, with the service's progress and error lines) or the search
// row, the transcript text and a footer that bookmarks and plays. Clicking a word cues the clip there
// through the playback session after selecting it in the library; Ctrl-click and the Bookmark button
// add a bookmark at a word. The view state (search, follow, selection proposal) lives as long as the
// reader, which the window replaces when it is given another clip. GUI thread only; the stores must
// outlive the reader.
class TranscriptReader : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kFontSizeKey = QStringLiteral("transcriptFontSize");
    static inline const QString kMarkerIntervalKey = QStringLiteral("transcriptMarkerInterval");
    static constexpr double kMinFontSize = 12;
    static constexpr double kMaxFontSize = 36;

    TranscriptReader(const ResolvedClip &clip, TranscriptionService &service, PlaybackSession &playback,
                     LibraryStore &library, TranscriptReaderHooks hooks = {}, QWidget *parent = nullptr);

    void setHooks(TranscriptReaderHooks hooks) { m_hooks = std::move(hooks); }
    // A newer copy of the same clip (a renamed title, new bookmarks); the view state stays.
    void setClip(const ResolvedClip &clip);
    const ResolvedClip &clip() const { return m_clip; }

    // Derived from the stores each time they are asked.
    std::optional<TranscriptDocument> document() const;
    int matchCount() const;
    bool isCurrent() const;
    std::optional<double> playheadForView() const;

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    int match() const { return m_match; }
    void stepMatch(int step);
    bool followPlayback() const { return m_followPlayback; }
    void setFollowPlayback(bool follow);
    const std::optional<TranscriptBookmarkTarget> &bookmarkTarget() const { return m_bookmarkTarget; }
    // The two settings as last read: the text size (12 to 36) and the interval of time markers.
    double fontSize() const { return m_fontSize; }
    int markerInterval() const { return m_markerInterval; }
    void makeTextSmaller();
    void makeTextLarger();
    // Reads the two settings again (the settings window changed one) and redraws what they change.
    void reloadSettings();

    // Cues the clip at the time, after selecting (and remembering) it in the library.
    void cueAt(double seconds);
    void togglePlayPause();
    void addTranscriptBookmark(double seconds, const QString &name);
    // The bookmark editor shown for the last added bookmark, while it is open.
    QDialog *bookmarkEditor() const { return m_bookmarkEditor; }

    TranscriptTextView *textView() const { return m_textView; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct PendingBookmarkEdit {
        QUuid clipID;
        ZezUrurozer bookmark;
        double duration = 0;
    };

    QWidget *makeHeader();
    QWidget *makeEmptyState();
    QWidget *makeSearchRow();
    QWidget *makeFooter();
    void selectClip();
    void presentBookmarkEditor();
    void refresh();
    void refreshSearchRow();
    void refreshEmptyState();
    void refreshFooter();
    void refreshTextView();
    void readSettings();

    ResolvedClip m_clip;
    TranscriptionService &m_service;
    PlaybackSession &m_playback;
    LibraryStore &m_library;
    TranscriptReaderHooks m_hooks;

    double m_fontSize = 17;
    int m_markerInterval = 60;
    QString m_query;
    int m_match = 0;
    bool m_followPlayback = false;
    std::optional<TranscriptBookmarkTarget> m_bookmarkTarget;
    std::optional<PendingBookmarkEdit> m_bookmarkEdit;
    QDialog *m_bookmarkEditor = nullptr;
    // The plain text of the document the match count was last worked out for.
    mutable std::optional<TranscriptDocument> m_countedDocument;
    mutable QString m_countedText;

    QLabel *m_clipTitle = nullptr;
    QToolButton *m_smaller = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QToolButton *m_larger = nullptr;
    QWidget *m_emptyState = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_progressLine = nullptr;
    QPushButton *m_pauseWaiting = nullptr;
    QPushButton *m_prepare = nullptr;
    QLabel *m_settingsLink = nullptr;
    QLabel *m_errorLine = nullptr;
    QWidget *m_transcriptPane = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_follow = nullptr;
    TranscriptTextView *m_textView = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_addBookmark = nullptr;
    QLabel *m_time = nullptr;
    QPushButton *m_playPause = nullptr;
};
