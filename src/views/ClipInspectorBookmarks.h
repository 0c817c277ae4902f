#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class BookmarkScrubberButton;
class LibraryStore;
class PlaybackSession;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The bookmarks section of the clip inspector: the add button and one row per bookmark, sorted by
// time. A row click cues playback at the bookmark, Ctrl-click or its context menu asks for the editor,
// and the context menu deletes it. Edits go through the library store with their undo steps.
class ClipInspectorBookmarks : public QWidget
{
    Q_OBJECT
public:
    ClipInspectorBookmarks(LibraryStore &library, PlaybackSession &playback, QWidget *parent = nullptr);

    void showClip(const ResolvedClip &clip);
    void setScale(double scale);

    // The rows in display order.
    QList<BookmarkScrubberButton *> rows() const { return m_rows; }

    // Adds a bookmark at the clip's position (the live playhead when it is the loaded clip, else its
    // saved pause position) and asks for the editor on it.
    void addBookmark();
    void handleBookmarkClick(const ZezUrurozer &bookmark, Qt::KeyboardModifiers modifiers);
    void deleteBookmark(const ZezUrurozer &bookmark);

    // The bookmarks sorted by time; equal times keep their stored order.
    static QList<ZezUrurozer> sortedBookmarks(const QList<ZezUrurozer> &bookmarks);

Q_SIGNALS:
    void editBookmarkRequested(const ResolvedClip &clip, const ZezUrurozer &bookmark);

private:
    void rebuildRows();
    BookmarkScrubberButton *makeRow(const ZezUrurozer &bookmark);

    LibraryStore &m_library;
    PlaybackSession &m_playback;
    std::optional<ResolvedClip> m_clip;
    QList<ZezUrurozer> m_shownBookmarks;
    double m_scale = 1.0;
    QToolButton *m_add;
    QLabel *m_hint;
    QVBoxLayout *m_rowLayout;
    QList<BookmarkScrubberButton *> m_rows;
};
