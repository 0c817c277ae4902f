#pragma once

#include "hub/HubTrackingStore.h"

#include <functional>
#include <optional>

// Keyring stand-ins for a hub store: plain functions that answer at once, wrapped as the store's
// asynchronous token reader and writer.
inline HubTrackingStore::TokenReader tokenReaderFrom(std::function<std::optional<QString>()> read)
{
    return [read]() -> QCoro::Task<std::optional<QString>> { co_return read(); };
}

inline HubTrackingStore::TokenWriter tokenWriterFrom(std::function<void(const QString &)> write)
{
    return [write](QString token) -> QCoro::Task<> {
        write(token);
        co_return;
    };
}
