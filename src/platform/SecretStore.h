#pragma once

#include <QByteArray>
#include <QString>

// The user's secret store, found by service and account. On Linux this is the Secret Service (e.g.
// gnome-keyring) through QtKeychain; its items are readable once the user's keyring is unlocked.
// Every call blocks its caller (the GUI thread) in a local event loop until the store answers.
namespace SecretStore
{

enum class Status { Ok, NotFound, Failed };

struct ReadResult {
    Status status = Status::Failed;
    QByteArray data;
    QString error; // the store's own description when Failed, for the log
};

ReadResult read(const QString &service, const QString &account);
// Replaces the data of the item, or adds the item when there is none.
Status write(const QString &service, const QString &account, const QByteArray &data, QString *error = nullptr);
// Removes the item; NotFound when there was none.
Status remove(const QString &service, const QString &account, QString *error = nullptr);

} // namespace SecretStore
