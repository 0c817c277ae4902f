#pragma once

#include <QWidget>

class LibraryStore;
class PlaybackSession;
class QLabel;
class TranscriptionService;
class TranscriptWorkspace;

// The content of the "Transcript" window. For now it names the workspace's clip and says that no
// transcript is loaded; the read-along view replaces the placeholder line.
class TranscriptWindowContent : public QWidget
{
    Q_OBJECT
public:
    TranscriptWindowContent(TranscriptWorkspace &workspace, TranscriptionService &service, PlaybackSession &playback,
                            LibraryStore &library, QWidget *parent = nullptr);

private:
    void showClip();

    TranscriptWorkspace &m_workspace;
    QLabel *m_title;
    QLabel *m_status;
};
