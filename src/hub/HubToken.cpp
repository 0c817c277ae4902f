#include "hub/HubToken.h"

#include "hub/HubTypes.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

// The keyring item is the one generic secret under service and account; Linux has no per-item
// "after first unlock, this device only" setting: the Secret Service keeps the item in the user's
// keyring, readable while it is unlocked.

std::optional<QString> readHubToken()
{
    const SecretStore::ReadResult result = SecretStore::read(HubToken::kService, HubToken::kAccount);
    switch (result.status) {
    case SecretStore::Status::NotFound:
        return std::nullopt;
    case SecretStore::Status::Failed:
        throw HubError(HubMessages::tokenUnreadable);
    case SecretStore::Status::Ok:
        break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void writeHubToken(const QString &token)
{
    if (SecretStore::write(HubToken::kService, HubToken::kAccount, token.toUtf8()) != SecretStore::Status::Ok)
        throw HubError(HubMessages::tokenUnsaved);
}
