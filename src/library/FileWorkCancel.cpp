/*
 * Cancels by counting: a ticket is the epoch when taken, and cancelAll moves the epoch on.
 */
#include "library/FileWorkCancel.h"

#include <atomic>

namespace
{

std::atomic<quint64> g_epoch{0};

} // namespace

FileWorkCancel::Ticket FileWorkCancel::ticket()
{
    return g_epoch.load();
}

bool FileWorkCancel::isCancelled(Ticket ticket)
{
    return g_epoch.load() != ticket;
}

void FileWorkCancel::cancelAll()
{
    ++g_epoch;
}
