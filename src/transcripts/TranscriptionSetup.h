#pragma once

#include "transcripts/TranscriptionService.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// The application's transcription setup: the service configuration read once from the application
// info file, and one request layer shared by every client the provider makes. The bearer token is
// asked for each time a job run starts.
namespace transcription_setup
{

inline const QString kTokenVariable = QStringLiteral("BELLWICK_TRANSCRIPTION_TOKEN");
inline const QString kNoTokenText = QStringLiteral("Transcription is not signed in on this computer.");

// Must be called on the GUI thread (the request layer lives there). A provider made from an info
// object without a valid configuration fails every run with TranscriptionService::kNotConfiguredText;
// an empty token fails it with kNoTokenText.
TranscriptionService::ClientProvider clientProvider(const QJsonObject &appInfo, std::function<QString()> token);

// The token from the environment variable BELLWICK_TRANSCRIPTION_TOKEN.
QString tokenFromEnvironment();

} // namespace transcription_setup
