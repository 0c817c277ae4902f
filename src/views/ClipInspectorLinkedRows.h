#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class HubHistoryView;
class HubTrackingStore;
class LibraryStore;
class QPushButton;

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
    // The application's hub store, whose plays and history the "Previous use" rows list.
    void setHub(HubTrackingStore *hub);
    HubHistoryView *history() const { return m_history; }

Q_SIGNALS:
    void transcriptRequested(const ResolvedClip &clip);

protected:
    void changeEvent(QEvent *event) override;

private:
    void tintSymbols();
    LibraryStore &m_library;
    std::optional<ResolvedClip> m_clip;
    HubHistoryView *m_history;
    QPushButton *m_transcript;
};
