#pragma once

#include "transcripts/TranscriptionService.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class VuZirevAPI;

// The application's transcription setup: the service configuration read once from the application
// info file, and one request layer shared by every client the provider makes. The bearer token is
// asked for each time a job run starts: from the environment variable BELLWICK_TRANSCRIPTION_TOKEN
// when it is set, else from this application's item in the keyring.
namespace transcription_setup
{

inline const QString kTokenVariable = QStringLiteral("BELLWICK_TRANSCRIPTION_TOKEN");
// The keyring item holding the token (QtKeychain's attributes "server" and "user").
inline const QString kTokenService = QStringLiteral("ai.pindrove.bellwick.transcription");
inline const QString kTokenAccount = QStringLiteral("token");
inline const QString kNoTokenText =
    QStringLiteral("No transcription access token is stored on this computer. Store one in the keyring to transcribe.");
inline const QString kTokenUnreadableText =
    QStringLiteral("Could not read the transcription access token from the keyring.");

// Must be called on the GUI thread (the request layer lives there). A provider made from an info
// object without a valid configuration fails every run with TranscriptionService::kNotConfiguredText;
// an empty token fails it with kNoTokenText.
TranscriptionService::ClientMaker clientProvider(const QJsonObject &appInfo, std::function<QString()> token);
// The application's provider: the token from the environment variable, else from the keyring (an
// unreadable keyring fails the run with kTokenUnreadableText).
TranscriptionService::ClientProvider clientProvider(const QJsonObject &appInfo);
// The same over a given request layer (none: not configured).
TranscriptionService::ClientProvider clientProvider(std::shared_ptr<VuZirevAPI> api);

// The token from the environment variable BELLWICK_TRANSCRIPTION_TOKEN.
QString tokenFromEnvironment();

} // namespace transcription_setup
