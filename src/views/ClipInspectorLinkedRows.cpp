#include "views/ClipInspectorLinkedRows.h"

#include "hub/HubHistoryView.h"
#include "hub/HubTrackingStore.h"
#include "transcripts/TranscriptionService.h"
#include "views/ClipInspectorStyle.h"
#include "views/Icons.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace inspector;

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
    setSymbolName(m_transcript, QStringLiteral("text.bubble"));
    tintSymbols();
    m_transcript->setProperty("trailingSymbolName", QStringLiteral("arrow.up.right"));
    m_transcript->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; border-radius: 6px; "
                                               "background: rgba(255, 255, 255, 15); }"));
    connect(m_transcript, &QPushButton::clicked, this, [this] {
        if (m_clip)
            Q_EMIT transcriptRequested(*m_clip);
    });
    layout->addWidget(m_transcript);
    m_transcriptProgress->setObjectName(QStringLiteral("transcript-progress-line"));
    m_transcriptProgress->hide();
    layout->addWidget(m_transcriptProgress);
}

void ClipInspectorLinkedRows::setTranscriptionService(TranscriptionService *service)
{
    m_transcripts = service;
    m_loadedURL.reset();
    if (!service)
        return;
    connect(service, &TranscriptionService::documentsChanged, this, &ClipInspectorLinkedRows::refreshTranscriptRow);
    connect(service, &TranscriptionService::progressChanged, this, &ClipInspectorLinkedRows::refreshTranscriptRow);
    if (m_clip)
        showClip(*m_clip);
}

void ClipInspectorLinkedRows::refreshTranscriptRow()
{
    const bool loaded = m_transcripts && m_clip && m_transcripts->documents().contains(m_clip->url);
    m_transcript->setText(loaded ? QStringLiteral("Open Transcript") : QStringLiteral("Transcript\u2026"));
    const QString progress = m_transcripts && m_clip ? m_transcripts->progress().value(m_clip->url) : QString();
    m_transcriptProgress->setText(progress);
    m_transcriptProgress->setVisible(!progress.isEmpty());
}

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
    refreshTranscriptRow();
}

void ClipInspectorLinkedRows::setHub(HubTrackingStore *hub)
{
    m_history->setHub(hub);
}

void ClipInspectorLinkedRows::tintSymbols()
{
    // Drawn in the text colour of the window's scheme, which the window may set after this was built.
    m_transcript->setIcon(tintedIcon(QStringLiteral("text.bubble"), palette().color(QPalette::ButtonText)));
}

void ClipInspectorLinkedRows::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        tintSymbols();
}
