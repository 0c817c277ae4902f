#include "transcripts/TranscriptionErrors.h"

TranscriptionFailure::TranscriptionFailure(QString description)
    : m_description(std::move(description)), m_utf8(m_description.toUtf8())
{
}

TranscriptionRequestError::TranscriptionRequestError(Kind kind) : TranscriptionFailure(messageFor(kind)), m_kind(kind)
{
}

QString TranscriptionRequestError::messageFor(Kind kind)
{
    switch (kind) {
    case Kind::Rejected:
        return QStringLiteral("The transcription service refused the access token stored on this computer. Store a "
                              "new token in the keyring and try again.");
    case Kind::ServiceUnavailable:
        break;
    }
    return QStringLiteral("The transcription service is unavailable right now. Try again later.");
}

TranscriptionCancelled::TranscriptionCancelled() : TranscriptionFailure(QStringLiteral("The operation was cancelled."))
{
}

void CancellationToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

void CancellationToken::check() const
{
    if (m_cancelled)
        throw TranscriptionCancelled();
}
