#pragma once

#include <QString>

#include <optional>

// The hub's bearer token: one item in the user's keyring (service "ai.pindrove.bellwick.ks-hub.v1",
// account "device"). Both calls block the GUI thread for the keyring call.

// The stored token, or none when no token is stored or its bytes are not UTF-8. Throws HubError
// "Could not read Hub access from keyring." for any other failure.
std::optional<QString> readHubToken();
// Stores the token, replacing an earlier one. Throws HubError "Could not save Hub access in keyring.".
void writeHubToken(const QString &token);

namespace HubToken
{
inline const QString kService = QStringLiteral("ai.pindrove.bellwick.ks-hub.v1");
inline const QString kAccount = QStringLiteral("device");
} // namespace HubToken
