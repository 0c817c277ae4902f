#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// The hub's bearer token: one item in the user's keyring (service "ai.pindrove.bellwick.ks-hub.v1",
// account "device") holding the token's UTF-8 bytes. Both calls are asynchronous keyring jobs.

// The stored token, or none when no token is stored or its bytes are not UTF-8. Throws HubError
// "Could not read Hub access from keyring." for any other failure, a locked keyring included.
QCoro::Task<std::optional<QString>> readHubToken();
// Stores the token, replacing an earlier one. Throws HubError "Could not save Hub access in keyring.".
QCoro::Task<> writeHubToken(QString token);

namespace HubToken
{
inline const QString kService = QStringLiteral("ai.pindrove.bellwick.ks-hub.v1");
inline const QString kAccount = QStringLiteral("device");
} // namespace HubToken
