#include "transcripts/TranscriptionService.h"

bool TranscriptionService::hasTranscript(const QUrl &) const
{
    return false;
}

void TranscriptionService::loadTranscript(const QUrl &)
{
    // No transcript cache is read yet: nothing is loaded, nothing changes.
}
