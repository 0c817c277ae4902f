/*
 * Shows a clip's history through a child view and keeps a transcript button in step with a
 * transcription service. showClip stores the clip, passes it to the history and asks the service
 * for the file's transcript; the service's signals then update the button text and the progress
 * line. The service may arrive before or after the first clip, and without one the button keeps
 * its plain caption.
 */
#include "views/ClipInspectorLinkedRows.h"

#include "hub/HubHistoryView.h"
#include "hub/HubTrackingStore.h"
#include "transcripts/TranscriptionService.h"
#include "ui/Icons.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ui;

ClipInspectorLinkedRows::ClipInspectorLinkedRows(LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_transcript(new QPushButton(QStringLiteral("Transcript\u2026"), this)),
      m_transcriptProgress(secondaryLabel(QString(), captionFont(), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    m_history = new HubHistoryView(library, this);
    layout->addWidget(m_history);
    layout->addWidget(divider(this));

    m_transcript->setObjectName(QStringLiteral("open-transcript"));
    ui::setSymbol(m_transcript, QStringLiteral("text.bubble"));
    m_transcript->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; border-radius: 6px; "
                                               "color: palette(button-text); background: rgba(255, 255, 255, 15); }"));
    // The row opens another window: an arrow in the caption size says so at its trailing end.
    auto *trailing = new QHBoxLayout(m_transcript);
    trailing->setContentsMargins(8, 0, 10, 0);
    trailing->addStretch(1);
    auto *arrow = new QLabel(m_transcript);
    arrow->setObjectName(QStringLiteral("open-transcript-arrow"));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::setSymbol(arrow, QStringLiteral("arrow.up.right"), ui::ColorRole::Secondary,
                  QFontMetrics(captionFont()).height());
    trailing->addWidget(arrow);
    connect(m_transcript, &QPushButton::clicked, this, [this] {
        if (m_clip)
            Q_EMIT transcriptRequested(*m_clip);
    });
    layout->addWidget(m_transcript);
    m_transcriptProgress->setObjectName(QStringLiteral("transcript-progress-line"));
    // Hidden until refreshTranscriptRow has progress to show, so that the layout leaves no gap for
    // an empty line.
    m_transcriptProgress->hide();
    layout->addWidget(m_transcriptProgress);
}

// Forgetting the loaded URL makes showClip ask the new service for the current file, even if an
// earlier service was already asked for it.
void ClipInspectorLinkedRows::setTranscriptionService(TranscriptionService *service)
{
    m_transcripts = service;
    m_loadedURL.reset();
    if (!service)
        return;
    connect(service, &TranscriptionService::documentsChanged, this, &ClipInspectorLinkedRows::refreshTranscriptRow);
    connect(service, &TranscriptionService::progressChanged, this, &ClipInspectorLinkedRows::refreshTranscriptRow);
    // A clip shown before the service arrived has not had its transcript requested; showing it
    // again makes up for that.
    if (m_clip)
        showClip(*m_clip);
}

// Both lookups go by the clip's URL. A file without progress gives an empty string, which hides
// the line; without a service or a clip the row falls back to "Transcript…" and no progress.
void ClipInspectorLinkedRows::refreshTranscriptRow()
{
    const bool loaded = m_transcripts && m_clip && m_transcripts->documents().contains(m_clip->url);
    m_transcript->setText(loaded ? QStringLiteral("Open Transcript") : QStringLiteral("Transcript\u2026"));
    const QString progress = m_transcripts && m_clip ? m_transcripts->progress().value(m_clip->url) : QString();
    m_transcriptProgress->setText(progress);
    m_transcriptProgress->setVisible(!progress.isEmpty());
}

// The clip is stored first because refreshTranscriptRow reads it from m_clip. Only the last URL is
// remembered: showing file A repeatedly asks once, while going from A to B and back to A asks for
// A again.
void ClipInspectorLinkedRows::showClip(const ResolvedClip &clip)
{
    m_clip = clip;
    m_history->showClip(clip);
    // The cached transcript is read once per shown file (a relinked clip has a new one), so that the
    // row's title follows it.
    if (m_transcripts && m_loadedURL != clip.url) {
        m_loadedURL = clip.url;
        m_transcripts->loadTranscript(clip.url);
    }
    // Needed even when nothing was loaded, since the texts may still belong to the clip shown
    // before.
    refreshTranscriptRow();
}

void ClipInspectorLinkedRows::setHub(HubTrackingStore *hub)
{
    m_history->setHub(hub);
}
