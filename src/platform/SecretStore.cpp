#include "platform/SecretStore.h"

#include "platform/LogCategories.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace SecretStore
{

namespace
{

// Runs a keychain job to its end in a local event loop and returns its error code.
QKeychain::Error run(QKeychain::Job &job, const QString &account)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return job.error();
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

} // namespace

ReadResult read(const QString &service, const QString &account)
{
    QKeychain::ReadPasswordJob job(service);
    ReadResult result;
    result.status = statusOf(run(job, account));
    if (result.status == Status::Ok)
        result.data = job.binaryData();
    else if (result.status == Status::Failed) {
        result.error = job.errorString();
        qCWarning(lcHub, "secret read failed %s", qPrintable(result.error));
    }
    return result;
}

Status write(const QString &service, const QString &account, const QByteArray &data, QString *error)
{
    QKeychain::WritePasswordJob job(service);
    job.setBinaryData(data);
    const Status status = statusOf(run(job, account));
    if (status != Status::Ok) {
        qCWarning(lcHub, "secret write failed %s", qPrintable(job.errorString()));
        if (error)
            *error = job.errorString();
        return Status::Failed;
    }
    return status;
}

Status remove(const QString &service, const QString &account, QString *error)
{
    QKeychain::DeletePasswordJob job(service);
    const Status status = statusOf(run(job, account));
    if (status == Status::Failed && error)
        *error = job.errorString();
    return status;
}

} // namespace SecretStore
