#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

// The user's secret store, found by service and account. On Linux this is the Secret Service (e.g.
// gnome-keyring) through QtKeychain; its items are readable once the user's keyring is unlocked.
// Every call is an asynchronous job: the caller awaits it and its own state may have changed when
// it resumes. Nothing here spins an event loop of its own.
namespace SecretStore
{

enum class Status { Ok, NotFound, Failed };

struct ReadResult {
    Status status = Status::Failed;
    QByteArray data;
    QString error; // the store's own description when Failed, for the log
};

// A locked keyring, or an unlock prompt the user dismissed, reads as Failed, never as NotFound:
// the item may well be there.
QCoro::Task<ReadResult> read(QString service, QString account);
// Stores the text as its UTF-8 bytes, replacing the data of the item or adding the item.
QCoro::Task<Status> write(QString service, QString account, QString text);
// Removes the item; NotFound when there was none.
QCoro::Task<Status> remove(QString service, QString account);

} // namespace SecretStore
