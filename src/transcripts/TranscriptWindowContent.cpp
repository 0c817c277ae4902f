#include "transcripts/TranscriptWindowContent.h"

#include "transcripts/TranscriptWorkspace.h"

#include <QLabel>
#include <QVBoxLayout>

TranscriptWindowContent::TranscriptWindowContent(TranscriptWorkspace &workspace, TranscriptionService &,
                                                 PlaybackSession &, LibraryStore &, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_title(new QLabel(this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("transcript"));
    auto *layout = new QVBoxLayout(this);
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setObjectName(QStringLiteral("transcript-title"));
    m_status->setObjectName(QStringLiteral("transcript-status"));
    layout->addWidget(m_title);
    layout->addWidget(m_status);
    layout->addStretch(1);
    connect(&m_workspace, &TranscriptWorkspace::clipChanged, this, &TranscriptWindowContent::showClip);
    showClip();
}

void TranscriptWindowContent::showClip()
{
    const auto &clip = m_workspace.clip();
    m_title->setText(clip ? clipDisplayTitle(clip->record) : tr("No clip"));
    m_status->setText(clip ? tr("No transcript for this recording yet.")
                           : tr("Choose a clip's transcript in the inspector."));
}
