#include "hub/HubToken.h"

#include "hub/HubTypes.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

// The keyring item is the one generic secret under service and account; Linux has no per-item
// "after first unlock, this device only" setting: the Secret Service keeps the item in the user's
// keyring, readable while it is unlocked.

QCoro::Task<std::optional<QString>> readHubToken()
{
    auto reading = SecretStore::read(HubToken::kService, HubToken::kAccount);
    const SecretStore::ReadResult result = co_await reading;
    switch (result.status) {
    case SecretStore::Status::NotFound:
        co_return std::nullopt;
    case SecretStore::Status::Failed:
        throw HubError(HubMessages::tokenUnreadable);
    case SecretStore::Status::Ok:
        break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(result.data);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<> writeHubToken(QString token)
{
    auto writing = SecretStore::write(HubToken::kService, HubToken::kAccount, token);
    if (co_await writing != SecretStore::Status::Ok)
        throw HubError(HubMessages::tokenUnsaved);
}
