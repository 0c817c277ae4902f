/*
 * Gives each failure of a transcription run its finished text and implements the run's
 * cancellation. A cancel reaches the run in two ways: through the cancelled() signal, and through
 * check(), which throws at the points where the run calls it.
 */
#include "transcripts/TranscriptionErrors.h"

// The UTF-8 copy is a member so that the pointer what() returns lives as long as the exception. It
// is converted from m_description, which is declared first and therefore already filled.
TranscriptionFailure::TranscriptionFailure(QString description)
    : m_description(std::move(description)), m_utf8(m_description.toUtf8())
{
}

TranscriptionRequestError::TranscriptionRequestError(Kind kind, TokenSource source)
    : TranscriptionFailure(messageFor(kind, source)), m_kind(kind)
{
}

QString TranscriptionRequestError::messageFor(Kind kind, TokenSource source)
{
    switch (kind) {
    case Kind::Rejected:
        if (source == TokenSource::Environment)
            return QStringLiteral(
                "The transcription service refused the access token set in "
                "BELLWICK_TRANSCRIPTION_TOKEN, which is used instead of the keyring. Set a valid "
                "token in that variable, or remove it to use the keyring, and quit Bellwick and start it again.");
        return QStringLiteral("The transcription service refused the access token stored in the keyring. Store a new "
                              "token in the keyring and try again.");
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
    // Set before the signal, so a slot that calls check() throws and one that calls cancel() again
    // returns at once.
    m_cancelled = true;
    Q_EMIT cancelled();
}

void CancellationToken::check() const
{
    if (m_cancelled)
        throw TranscriptionCancelled();
}
