#pragma once

#include "library/FileWorkCancel.h"

#include <QUrl>

class SerialQueue;

#include <functional>

// Makes a cloud placeholder local on request. Linux cloud drives (FUSE mounts) fetch a file's data
// when it is read, so the download is one complete read of the file, opened under a coordinated read
// and read chunk by chunk outside it; the bytes are not kept. Downloads run one after another on a queue of their own:
// a download may take minutes or hang on a network read, and the sidecar writes, scans and copies of the file queue
// (the flush at quit above all) must never wait behind one. A download touches no sidecar, so nothing on the file queue
// depends on its order. FileWorkCancel::cancelAll() ends a running download between two chunks; a cancelled download
// calls no completion.
class Hydrator
{
public:
    using Completion = std::function<void(bool)>;

    // Any thread; returns at once. The completion runs later on the GUI thread: true when the whole
    // file was read, false otherwise. A failed read is a failed download, even when the file could
    // still be opened; the file is then shown in the file manager before the completion runs.
    static void hydrate(const QUrl &url, Completion completion);
    // GUI thread: shows the file selected in the file manager, then calls the completion with false.
    static void revealInFileManager(const QUrl &url, const Completion &completion);
    // Reads the whole file once; the error text when it could not. Only a regular file is opened (a
    // named pipe would block the queue); a symbolic link is followed to its target. The folder's
    // shared lock is held only while the file is opened, never while a chunk is read. Stops between
    // chunks once the ticket is cancelled (the error text then says so).
    static bool readWholeFile(const QString &path, QString *error, FileWorkCancel::Ticket ticket);
    // The queue downloads run on, one after another.
    static SerialQueue &downloadQueue();
};
