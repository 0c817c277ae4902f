/*
 * Turns the application's info object and a bearer token into a provider that hands each job run
 * its client. The configuration is read once, when the provider is built, while the token is
 * fetched again on each call, so one stored in the keyring later works without a restart. Both
 * kinds of provider end in makeClient, which refuses a missing configuration before an empty
 * token.
 */
#include "transcripts/TranscriptionSetup.h"

#include "platform/LogCategories.h"
#include "platform/SecretStore.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevConfiguration.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include <QStringDecoder>

namespace transcription_setup
{

namespace
{

// The shared request layer, or none when the info object configures no service.
std::shared_ptr<VuZirevAPI> makeApi(const QJsonObject &appInfo)
{
    const std::optional<VuZirevConfiguration> configuration = VuZirevConfiguration::fromInfo(appInfo);
    if (!configuration) {
        qCInfo(lcTranscripts) << "the transcription service is not configured";
        return nullptr;
    }
    return std::make_shared<VuZirevAPI>(*configuration);
}

std::shared_ptr<VuZirevTranscriptionClient> makeClient(const std::shared_ptr<VuZirevAPI> &api, const QString &bearer,
                                                       TokenSource source = TokenSource::Keyring)
{
    if (!api)
        throw TranscriptError(TranscriptionService::kNotConfiguredText);
    if (bearer.isEmpty())
        throw TranscriptError(kNoTokenText);
    return std::make_shared<VuZirevTranscriptionClient>(api, bearer, api->configuration().environment,
                                                        VuZirevTranscriptionClient::Options{}, source);
}

QCoro::Task<QString> tokenFromKeyring()
{
    auto reading = SecretStore::read(kTokenService, kTokenAccount);
    const SecretStore::ReadResult result = co_await reading;
    // A missing item is an ordinary state and becomes an empty token, which makeClient reports as
    // kNoTokenText. A failed read throws instead, so nobody is told to store a token that may
    // already be there.
    if (result.status == SecretStore::Status::NotFound)
        co_return QString();
    if (result.status == SecretStore::Status::Failed)
        throw TranscriptError(kTokenUnreadableText);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() means something only after
    // it. Bytes that are not valid UTF-8 count as no token; trimming keeps a trailing newline out
    // of the Authorization header.
    const QString token = QString(decoder.decode(result.data)).trimmed();
    co_return decoder.hasError() ? QString() : token;
}

} // namespace

TranscriptionService::ClientMaker clientProvider(const QJsonObject &appInfo, std::function<QString()> token)
{
    return [api = makeApi(appInfo), token = std::move(token)] { return makeClient(api, token ? token() : QString()); };
}

TranscriptionService::ClientProvider clientProvider(const QJsonObject &appInfo)
{
    return clientProvider(makeApi(appInfo));
}

TranscriptionService::ClientProvider clientProvider(std::shared_ptr<VuZirevAPI> api)
{
    return [api = std::move(api)]() -> QCoro::Task<std::shared_ptr<VuZirevTranscriptionClient>> {
        // Held by the run itself: the provider may be replaced while the keyring answers.
        const std::shared_ptr<VuZirevAPI> held = api;
        // Checked ahead of the token, so an unconfigured service never asks the keyring.
        if (!held)
            throw TranscriptError(TranscriptionService::kNotConfiguredText);
        QString bearer = tokenFromEnvironment();
        TokenSource source = TokenSource::Environment;
        if (bearer.isEmpty()) {
            auto reading = tokenFromKeyring();
            bearer = co_await reading;
            source = TokenSource::Keyring;
        }
        co_return makeClient(held, bearer, source);
    };
}

QString tokenFromEnvironment()
{
    // Unset and set to nothing both come back empty, and either sends the provider on to the
    // keyring.
    return qEnvironmentVariable(kTokenVariable.toUtf8().constData());
}

} // namespace transcription_setup
