#include "views/ClipInspectorLinkedRows.h"

#include "library/LibraryStore.h"
#include "transcripts/TranscriptionService.h"
#include "views/ClipInspectorStyle.h"
#include "views/Icons.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace inspector;

namespace
{

QUuid recordingKey(const ClipRecord &record)
{
    return record.recordingID.value_or(record.id);
}

QUrl standardized(const QUrl &url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
}

bool sameRecording(const ResolvedClip &a, const ResolvedClip &b)
{
    if (recordingKey(a.record) == recordingKey(b.record))
        return true;
    return !a.url.isEmpty() && standardized(a.url) == standardized(b.url);
}

} // namespace

ClipInspectorLinkedRows::ClipInspectorLinkedRows(LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_library(library), m_playlists(new QWidget(this)), m_playlistLines(new QVBoxLayout),
      m_transcript(new QPushButton(QStringLiteral("Transcript\u2026"), this)),
      m_transcriptProgress(secondaryLabel(QString(), captionFont(), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *history = new QWidget(this);
    history->setObjectName(QStringLiteral("hub-history"));
    auto *historyLayout = new QVBoxLayout(history);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    historyLayout->setSpacing(8);
    historyLayout->addWidget(headline(QStringLiteral("Previous use"), history));
    QLabel *note = secondaryLabel(QStringLiteral("Connect Kestrel Hub in Settings to track retreat playback."),
                                  captionFont(), history);
    note->setObjectName(QStringLiteral("hub-history-note"));
    historyLayout->addWidget(note);

    m_playlists->setObjectName(QStringLiteral("hub-history-playlists"));
    auto *playlistsLayout = new QVBoxLayout(m_playlists);
    playlistsLayout->setContentsMargins(0, 0, 0, 0);
    playlistsLayout->setSpacing(8);
    auto *inLibrary = new QLabel(QStringLiteral("In this library"), m_playlists);
    inLibrary->setFont(captionFont(QFont::DemiBold));
    playlistsLayout->addWidget(inLibrary);
    m_playlistLines->setSpacing(2);
    playlistsLayout->addLayout(m_playlistLines);
    playlistsLayout->addWidget(
        secondaryLabel(QStringLiteral("Playlist membership does not mean it was played."), captionFont(), m_playlists));
    historyLayout->addWidget(m_playlists);
    layout->addWidget(history);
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
    m_loadedClipID.reset();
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

QList<LibraryNode> ClipInspectorLinkedRows::containingPlaylists(const ResolvedClip &clip,
                                                                const QList<LibraryNode> &nodes)
{
    QList<LibraryNode> found;
    for (const LibraryNode &node : nodes) {
        const bool holds = std::any_of(node.clips.cbegin(), node.clips.cend(),
                                       [&clip](const ResolvedClip &other) { return sameRecording(clip, other); });
        if (holds)
            found.append(node);
    }
    return found;
}

void ClipInspectorLinkedRows::showClip(const ResolvedClip &clip)
{
    m_clip = clip;
    // The cached transcript is read once per shown clip, so that the row's title follows it.
    if (m_transcripts && m_loadedClipID != clip.record.id) {
        m_loadedClipID = clip.record.id;
        m_transcripts->loadTranscript(clip.url);
    }
    refreshTranscriptRow();
    QStringList names;
    for (const LibraryNode &node : containingPlaylists(clip, m_library.allNodes()))
        names.append(node.sidecar.displayName.value_or(node.name));
    if (m_playlists->property("names").toStringList() == names && !names.isEmpty())
        return;
    m_playlists->setProperty("names", names);
    while (QLayoutItem *item = m_playlistLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &name : std::as_const(names))
        m_playlistLines->addWidget(secondaryLabel(name, captionFont(), m_playlists));
    m_playlists->setVisible(!names.isEmpty());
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
