#include "transcripts/TranscriptionSetup.h"

#include "platform/LogCategories.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevConfiguration.h"
#include "transcripts/VuZirevTranscriptionClient.h"

namespace transcription_setup
{

TranscriptionService::ClientProvider clientProvider(const QJsonObject &appInfo, std::function<QString()> token)
{
    const std::optional<VuZirevConfiguration> configuration = VuZirevConfiguration::fromInfo(appInfo);
    if (!configuration) {
        qCInfo(lcTranscripts) << "the transcription service is not configured";
        return []() -> std::shared_ptr<VuZirevTranscriptionClient> {
            throw TranscriptError(TranscriptionService::kNotConfiguredText);
        };
    }
    auto api = std::make_shared<VuZirevAPI>(*configuration);
    return [api, token = std::move(token)] {
        const QString bearer = token ? token() : QString();
        if (bearer.isEmpty())
            throw TranscriptError(kNoTokenText);
        return std::make_shared<VuZirevTranscriptionClient>(api, bearer, api->configuration().environment);
    };
}

QString tokenFromEnvironment()
{
    return qEnvironmentVariable(kTokenVariable.toUtf8().constData());
}

} // namespace transcription_setup
