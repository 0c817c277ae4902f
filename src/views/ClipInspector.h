#pragma once

#include "model/LibraryTypes.h"

#include <QScrollArea>

#include <optional>

class ClipInspectorBookmarks;
class ClipInspectorLinkedRows;
class ClipInspectorSettings;
class ClipInspectorTagsNotes;
class LibraryStore;
class PlaybackSession;
class QLabel;

// The details pane beside the clip list: the selected clip's title, title colour, end action, end
// fade, volume, bookmarks, tags, notes, playback history and transcript row, or a hint when nothing
// is selected. It holds no clip data: every edit goes to the library store or the playback session,
// which store it and register the undo step, and the pane follows the store's changes.
// In editing mode the title is an editable field that takes keyboard focus when the mode begins and
// whenever another clip is selected during it. GUI thread only; the stores must outlive the pane.
class ClipInspector : public QScrollArea
{
    Q_OBJECT
public:
    // A pane created with editing already on shows the title field without giving it focus.
    ClipInspector(LibraryStore &library, PlaybackSession &playback, double scale = 1.0, bool editing = false,
                  QWidget *parent = nullptr);

    // The main window's clip-editing mode.
    void setEditing(bool editing);
    bool editing() const { return m_editing; }
    void setScale(double scale);

    // The clip on show: the library's selected clip.
    std::optional<ResolvedClip> shownClip() const;

    ClipInspectorSettings *settings() const { return m_settings; }
    ClipInspectorBookmarks *bookmarks() const { return m_bookmarks; }
    ClipInspectorTagsNotes *tagsAndNotes() const { return m_tagsNotes; }
    ClipInspectorLinkedRows *linkedRows() const { return m_linked; }

Q_SIGNALS:
    // The operator asked to edit a bookmark (a new one, Ctrl-click or the row's menu).
    void editBookmarkRequested(const ResolvedClip &clip, const ZezUrurozer &bookmark);
    // The operator asked for the clip's transcript window.
    void transcriptRequested(const ResolvedClip &clip);
    // Return or Escape in the title field: the operator is done editing.
    void editingEndRequested();

private:
    void refresh();
    void selectionChanged();
    void showTitleField();

    LibraryStore &m_library;
    PlaybackSession &m_playback;
    bool m_editing = false;
    QLabel *m_empty;
    QWidget *m_sections;
    ClipInspectorSettings *m_settings;
    ClipInspectorBookmarks *m_bookmarks;
    ClipInspectorTagsNotes *m_tagsNotes;
    ClipInspectorLinkedRows *m_linked;
};
