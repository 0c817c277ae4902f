#pragma once

#include <QtGlobal>

// Long file work (downloads, copies, scans) takes a ticket when it is requested and checks it
// between chunks or folders. cancelAll() ends every piece of work requested before it, so a quit
// never waits behind a download or a copy; work requested afterwards runs as usual.
class FileWorkCancel
{
public:
    using Ticket = quint64;

    // Taken on the thread that requests the work, before it is queued.
    static Ticket ticket();
    static bool isCancelled(Ticket ticket);
    static void cancelAll();
};
