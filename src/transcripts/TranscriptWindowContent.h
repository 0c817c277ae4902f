#pragma once

#include "model/LibraryTypes.h"
#include "transcripts/TranscriptReader.h"

#include <QWidget>

#include <optional>

class LibraryStore;
class PlaybackSession;
class TranscriptionService;
class TranscriptWorkspace;

// The content of the "Transcript" window: a reader for the workspace's clip, or a placeholder while
// no clip was sent. The reader shows the library's current copy of the clip (its title and bookmarks
// may have changed since it was sent), or the sent copy when the library no longer holds it. A clip
// with another record id gets a new reader with fresh view state, and so does every reopening of the
// window, which reads the clip's cached transcript again. GUI thread only; the stores must
// outlive the window.
class TranscriptWindowContent : public QWidget
{
    Q_OBJECT
public:
    TranscriptWindowContent(TranscriptWorkspace &workspace, TranscriptionService &service, PlaybackSession &playback,
                            LibraryStore &library, QWidget *parent = nullptr);

    // Opening the settings window and making the bookmark editor come from the application; closing
    // closes this window unless a hook says otherwise.
    void setHooks(const TranscriptReaderHooks &hooks);

    // The clip to show: the first clip of the library with the workspace clip's record id, else the
    // workspace's own copy; none without a workspace clip.
    std::optional<ResolvedClip> clipToShow() const;
    // The settings window stored a transcript setting: the reader follows it at once.
    void reloadSettings();
    TranscriptReader *reader() const { return m_reader; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makePlaceholder();
    void showClip();
    void dropReader();
    TranscriptReaderHooks readerHooks();

    TranscriptWorkspace &m_workspace;
    TranscriptionService &m_service;
    PlaybackSession &m_playback;
    LibraryStore &m_library;
    TranscriptReaderHooks m_hooks;
    QWidget *m_placeholder;
    TranscriptReader *m_reader = nullptr;
};
