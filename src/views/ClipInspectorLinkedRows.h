#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class HubHistoryView;
class HubTrackingStore;
class LibraryStore;
class QLabel;
class QPushButton;
class TranscriptionService;

// The two rows of the clip inspector that lead elsewhere: the playback history ("Previous use") with
// the playlists of this library that hold the clip, and the transcript button with the progress of
// its transcription; the button asks the main window to open the transcript window.
class ClipInspectorLinkedRows : public QWidget
{
    Q_OBJECT
public:
    explicit ClipInspectorLinkedRows(LibraryStore &library, QWidget *parent = nullptr);

    void showClip(const ResolvedClip &clip);
    // The application's hub store, whose plays and history the "Previous use" rows list.
    void setHub(HubTrackingStore *hub);
    HubHistoryView *history() const { return m_history; }
    // The transcript row reads the service's transcripts and progress; each newly shown clip's cached
    // transcript is loaded through it.
    void setTranscriptionService(TranscriptionService *service);

Q_SIGNALS:
    void transcriptRequested(const ResolvedClip &clip);

private:
    void refreshTranscriptRow();

    std::optional<ResolvedClip> m_clip;
    HubHistoryView *m_history;
    QPushButton *m_transcript;
    TranscriptionService *m_transcripts = nullptr;
    std::optional<QUrl> m_loadedURL;
    QLabel *m_transcriptProgress;
};
