#include "platform/SecretStore.h"

#include "platform/LogCategories.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace SecretStore
{

namespace
{

// Runs a keyring job to its end and returns its error code. The job is started from the event loop,
// after the wait for its end is in place, so an answer that comes at once is not missed.
QCoro::Task<QKeychain::Error> run(QKeychain::Job *job, QString account)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    auto finished = qCoro(job, &QKeychain::Job::finished);
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await finished;
    co_return job->error();
}

Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        return Status::Failed;
    }
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Sends one call to the Secret Service and awaits its answer.
QCoro::Task<QDBusMessage> callSecretService(QDBusMessage call)
{
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(call));
    auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_await finished;
    co_return watcher->reply();
}

struct FoundItems {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

// The items QtKeychain filed under service and account (its attributes "server" and "user"), plus
// any further attributes given.
QCoro::Task<FoundItems> searchItems(QString service, QString account, QMap<QString, QString> more = {})
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    more.insert(QStringLiteral("server"), service);
    more.insert(QStringLiteral("user"), account);
    call << QVariant::fromValue(more);
    auto calling = callSecretService(call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        qCInfo(lcHub, "secret search failed %s", qPrintable(reply.errorMessage()));
        co_return FoundItems();
    }
    co_return FoundItems{qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)),
                         qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1))};
}

// QtKeychain reports a locked keyring whose unlock prompt was dismissed (or could not be shown) as
// a missing entry. The Secret Service itself tells locked items apart; without its answer, the
// keyring's own verdict stands.
QCoro::Task<bool> lockedItemExists(QString service, QString account)
{
    auto searching = searchItems(service, account);
    const FoundItems found = co_await searching;
    co_return !found.locked.isEmpty();
}

// Earlier versions stored the data as binary, which QtKeychain files base64-encoded under its own
// "type" attribute, beside (not in place of) a text item. Once the text item is written, the binary
// one goes, so that reading finds only the new one.
QCoro::Task<> removeBinaryItems(QString service, QString account)
{
    auto searching = searchItems(service, account, {{QStringLiteral("type"), QStringLiteral("base64")}});
    const FoundItems found = co_await searching;
    for (const QDBusObjectPath &item : found.unlocked) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kSecrets, item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"));
        auto deleting = callSecretService(call);
        const QDBusMessage reply = co_await deleting;
        if (reply.type() != QDBusMessage::ReplyMessage)
            qCInfo(lcHub, "old secret not removed %s", qPrintable(reply.errorMessage()));
    }
}

} // namespace

QCoro::Task<ReadResult> read(QString service, QString account)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    auto running = run(job.get(), account);
    ReadResult result;
    result.status = statusOf(co_await running);
    if (result.status == Status::Ok) {
        result.data = job->binaryData();
    } else if (result.status == Status::NotFound) {
        auto searching = lockedItemExists(service, account);
        if (co_await searching) {
            result.status = Status::Failed;
            result.error = QStringLiteral("the keyring is locked");
        }
    } else {
        result.error = job->errorString();
    }
    if (result.status == Status::Failed)
        qCWarning(lcHub, "secret read failed %s", qPrintable(result.error));
    co_return result;
}

QCoro::Task<Status> write(QString service, QString account, QString text)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    // Text, not binary: the item then holds the token's UTF-8 bytes as they are (binary data would
    // be stored base64-encoded).
    job->setTextData(text);
    auto running = run(job.get(), account);
    const Status status = statusOf(co_await running);
    if (status != Status::Ok) {
        qCWarning(lcHub, "secret write failed %s", qPrintable(job->errorString()));
        co_return Status::Failed;
    }
    auto cleaning = removeBinaryItems(service, account);
    co_await cleaning;
    co_return status;
}

QCoro::Task<Status> remove(QString service, QString account)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    auto running = run(job.get(), account);
    co_return statusOf(co_await running);
}

} // namespace SecretStore
