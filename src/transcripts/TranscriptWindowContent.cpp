/*
 * Keeps one window switching between a placeholder and at most one reader. A new workspace clip,
 * changed library roots and a show event without a reader all end in showClip, which resolves the
 * clip again and then drops, updates or makes the reader. Closing drops the reader, so m_reader is
 * null while the window is closed and is tested before each use.
 */
#include "transcripts/TranscriptWindowContent.h"

#include "library/LibraryStore.h"
#include "transcripts/TranscriptWorkspace.h"
#include "ui/Icons.h"
#include "ui/Style.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

TranscriptWindowContent::TranscriptWindowContent(TranscriptWorkspace &workspace, TranscriptionService &service,
                                                 PlaybackSession &playback, LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_service(service), m_playback(playback), m_library(library)
{
    setObjectName(QStringLiteral("transcript"));
    setMinimumSize(600, 360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_placeholder = makePlaceholder();
    layout->addWidget(m_placeholder);
    connect(&m_workspace, &TranscriptWorkspace::clipChanged, this, &TranscriptWindowContent::showClip);
    connect(&m_library, &LibraryStore::rootsChanged, this, &TranscriptWindowContent::showClip);
    // The widget is not visible yet, so this only sets the placeholder's visibility; the first
    // showEvent makes the reader.
    showClip();
}

void TranscriptWindowContent::setHooks(const TranscriptReaderHooks &hooks)
{
    // Kept even without a reader, because the next one made takes its hooks from here through
    // readerHooks().
    m_hooks = hooks;
    if (m_reader)
        m_reader->setHooks(readerHooks());
}

QWidget *TranscriptWindowContent::makePlaceholder()
{
    auto *placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("transcript-placeholder"));
    auto *column = new QVBoxLayout(placeholder);
    column->addStretch(1);
    auto *symbol = new QLabel(placeholder);
    ui::setSymbol(symbol, QStringLiteral("text.bubble"), ui::ColorRole::Secondary, 40);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Select a transcript"), placeholder);
    title->setObjectName(QStringLiteral("transcript-placeholder-title"));
    title->setFont(ui::title2Font());
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *description = new QLabel(QStringLiteral("Open a clip\u2019s transcript from the sidebar."), placeholder);
    description->setObjectName(QStringLiteral("transcript-placeholder-description"));
    description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return placeholder;
}

std::optional<ResolvedClip> TranscriptWindowContent::clipToShow() const
{
    const std::optional<ResolvedClip> &sent = m_workspace.clip();
    if (!sent)
        return std::nullopt;
    for (const LibraryNode &node : m_library.allNodes()) {
        for (const ResolvedClip &clip : node.clips) {
            if (clip.record.id == sent->record.id)
                return clip;
        }
    }
    return sent;
}

TranscriptReaderHooks TranscriptWindowContent::readerHooks()
{
    // The default close goes into a copy, so m_hooks keeps only what the application set. window()
    // is evaluated when the hook runs, not when it is made.
    TranscriptReaderHooks hooks = m_hooks;
    if (!hooks.close)
        hooks.close = [this] { window()->close(); };
    return hooks;
}

void TranscriptWindowContent::reloadSettings()
{
    if (m_reader)
        m_reader->reloadSettings();
}

void TranscriptWindowContent::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A closed window keeps no reader: reopened, it comes on screen afresh and reads the cache again
    // (a transcript may have been saved there meanwhile).
    if (event->isAccepted())
        dropReader();
}

void TranscriptWindowContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt marks the widget visible before delivering this event, so showClip gets past its
    // isVisible() test. A show event that finds a reader, such as restoring a minimised window,
    // leaves its state alone.
    if (!m_reader)
        showClip();
}

void TranscriptWindowContent::dropReader()
{
    if (!m_reader)
        return;
    // Deletion waits for the event loop, since the reader's own close hook can lead here while its
    // code is still running. Hiding it at once keeps it from showing beside a successor until
    // then.
    m_reader->hide();
    m_reader->deleteLater();
    m_reader = nullptr;
}

void TranscriptWindowContent::showClip()
{
    const std::optional<ResolvedClip> clip = clipToShow();
    // The reader's state belongs to its clip: another clip starts afresh.
    if (m_reader && (!clip || clip->record.id != m_reader->clip().record.id))
        dropReader();
    m_placeholder->setVisible(!clip);
    if (!clip)
        return;
    // Past the check above, the reader holds the same record id: it takes the newest copy of the
    // clip and keeps its view state.
    if (m_reader) {
        m_reader->setClip(*clip);
        return;
    }
    // A closed window makes its reader when it is shown.
    if (!isVisible())
        return;
    m_reader = new TranscriptReader(*clip, m_service, m_playback, m_library, readerHooks(), this);
    layout()->addWidget(m_reader);
}
