#include "transcripts/TranscriptWindowContent.h"

#include "library/LibraryStore.h"
#include "transcripts/TranscriptWorkspace.h"

#include <QFile>
#include <QIcon>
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
    showClip();
}

void TranscriptWindowContent::setHooks(const TranscriptReaderHooks &hooks)
{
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
    symbol->setProperty("symbolName", QStringLiteral("text.bubble"));
    const QString path = QStringLiteral(":/icons/text.bubble.svg");
    const QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon::fromTheme(QStringLiteral("accessories-text-editor"));
    symbol->setPixmap(icon.pixmap(40, 40));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Select a transcript"), placeholder);
    title->setObjectName(QStringLiteral("transcript-placeholder-title"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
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
    TranscriptReaderHooks hooks = m_hooks;
    if (!hooks.close)
        hooks.close = [this] { window()->close(); };
    return hooks;
}

void TranscriptWindowContent::showClip()
{
    const std::optional<ResolvedClip> clip = clipToShow();
    if (m_reader && (!clip || clip->record.id != m_reader->clip().record.id)) {
        // The reader's state belongs to its clip: another clip starts afresh.
        m_reader->hide();
        m_reader->deleteLater();
        m_reader = nullptr;
    }
    m_placeholder->setVisible(!clip);
    if (!clip)
        return;
    if (m_reader) {
        m_reader->setClip(*clip);
        return;
    }
    m_reader = new TranscriptReader(*clip, m_service, m_playback, m_library, readerHooks(), this);
    layout()->addWidget(m_reader);
}
