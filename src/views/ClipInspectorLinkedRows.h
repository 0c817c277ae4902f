#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class LibraryStore;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TranscriptionService;

// The two rows of the clip inspector that lead elsewhere: the playback history ("Previous use") with
// the playlists of this library that hold the clip, and the transcript button. Until a hub connection
// and a transcription service exist, the history shows its not-connected note and the transcript row
// its "Transcript…" title; the button still asks the main window to open the transcript window.
class ClipInspectorLinkedRows : public QWidget
{
    Q_OBJECT
public:
    explicit ClipInspectorLinkedRows(LibraryStore &library, QWidget *parent = nullptr);

    void showClip(const ResolvedClip &clip);
    // The transcript row reads the service's transcripts and progress; each newly shown clip's cached
    // transcript is loaded through it.
    void setTranscriptionService(TranscriptionService *service);

    // The folders of the library, in its order, with a clip of the same recording or the same file;
    // each folder once.
    static QList<LibraryNode> containingPlaylists(const ResolvedClip &clip, const QList<LibraryNode> &nodes);

Q_SIGNALS:
    void transcriptRequested(const ResolvedClip &clip);

protected:
    void changeEvent(QEvent *event) override;

private:
    void tintSymbols();
    LibraryStore &m_library;
    std::optional<ResolvedClip> m_clip;
    QWidget *m_playlists;
    QVBoxLayout *m_playlistLines;
    QPushButton *m_transcript;
    void refreshTranscriptRow();
    TranscriptionService *m_transcripts = nullptr;
    std::optional<QUuid> m_loadedClipID;
    QLabel *m_transcriptProgress;
};
