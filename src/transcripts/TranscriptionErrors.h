#pragma once

#include <QObject>
#include <QString>

#include <exception>

// Every failure a transcription run can end with carries the one line the operator reads.
class TranscriptionFailure : public std::exception
{
public:
    explicit TranscriptionFailure(QString description);
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// A failure the operator must read, worded by the job client.
class TranscriptError : public TranscriptionFailure
{
public:
    explicit TranscriptError(const QString &message) : TranscriptionFailure(message) {}
    const QString &message() const { return localizedDescription(); }
};

// Where a run's bearer token came from. The environment variable wins over the keyring, so a refused
// token must be replaced where it came from.
enum class TokenSource { Keyring, Environment };

// The request layer's own failures: the service refused the token, or gave no usable answer. A
// refusal tells the operator where to replace the token.
class TranscriptionRequestError : public TranscriptionFailure
{
public:
    enum class Kind { Rejected, ServiceUnavailable };
    explicit TranscriptionRequestError(Kind kind, TokenSource source = TokenSource::Keyring);
    Kind kind() const { return m_kind; }
    static QString messageFor(Kind kind, TokenSource source = TokenSource::Keyring);

private:
    Kind m_kind;
};

// The run was cancelled ("Pause Waiting").
class TranscriptionCancelled : public TranscriptionFailure
{
public:
    TranscriptionCancelled();
};

// A failure of the platform passed up unchanged: file system, JSON decoding, the network transport.
class TranscriptionSystemError : public TranscriptionFailure
{
public:
    using TranscriptionFailure::TranscriptionFailure;
};

// Cooperative cancellation of one run. Lives on the thread that runs the job's coroutine.
class CancellationToken : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled; }
    void cancel();
    // Throws TranscriptionCancelled once cancel() was called.
    void check() const;

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
