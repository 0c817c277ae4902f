/*
 * Stores a differing clip before signalling, so listeners read the new one.
 */
#include "transcripts/TranscriptWorkspace.h"

void TranscriptWorkspace::setClip(const std::optional<ResolvedClip> &clip)
{
    if (m_clip == clip)
        return;
    m_clip = clip;
    Q_EMIT clipChanged();
}
