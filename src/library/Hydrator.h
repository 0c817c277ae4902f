#pragma once

#include <QUrl>

#include <functional>

// Makes a cloud placeholder local on request. Linux cloud drives (FUSE mounts) fetch a file's data
// when it is read, so the download is one complete read of the file on the file queue, under a
// coordinated read; the bytes are not kept. The file queue waits for the whole download.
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
    // named pipe would block the file queue). Used on the file queue.
    static bool readWholeFile(const QString &path, QString *error);
};
