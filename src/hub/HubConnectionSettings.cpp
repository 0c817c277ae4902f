/*
 * Builds the hub's section of the settings and runs the profile import as a coroutine. The import
 * button picks a path and raises the connecting flag; the coroutine then reads the file on the
 * file queue, decodes it, hands the profile to the store and lowers the flag. What the title,
 * buttons and status show is derived in render() from the store and that flag, so it runs again on
 * the store's signals and on a change of the flag.
 */
#include "hub/HubConnectionSettings.h"

#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"
#include "platform/BoundedRead.h"
#include "platform/SerialQueue.h"
#include "ui/Style.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

using namespace ui;

namespace
{

// A set error means that the read failed; empty bytes alone do not say so.
struct FileRead {
    QByteArray bytes;
    std::optional<QString> error;
};

// Reads the whole file on the file queue; a profile may sit on a slow network or cloud folder.
QFuture<FileRead> readWholeFile(const QString &path)
{
    // QPromise can only be moved. The shared pointer makes the lambda copyable and keeps the
    // promise alive until the job has run.
    auto promise = std::make_shared<QPromise<FileRead>>();
    QFuture<FileRead> future = promise->future();
    promise->start();
    ioQueue().post([promise, path] {
        FileRead read;
        QString error;
        if (std::optional<QByteArray> bytes = readFileWithLimit(path, HubConnectionSettings::kMaxProfileBytes, &error))
            read.bytes = std::move(*bytes);
        else
            read.error = error;
        promise->addResult(read);
        promise->finish();
    });
    return future;
}

} // namespace

HubConnectionSettings::HubConnectionSettings(HubTrackingStore &hub, QWidget *parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("hub-connection-settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_title = wrappingLabel(QString(), QFont(), this);
    m_title->setObjectName(QStringLiteral("hub-settings-title"));
    layout->addWidget(m_title);

    auto *row = new QHBoxLayout;
    m_import = new QPushButton(tr("Import Connection Profile\u2026"), this);
    m_import->setObjectName(QStringLiteral("hub-connect-profile"));
    connect(m_import, &QPushButton::clicked, this, &HubConnectionSettings::importConnectionProfile);
    m_syncNow = new QPushButton(tr("Sync Now"), this);
    m_syncNow->setObjectName(QStringLiteral("hub-sync-now"));
    // refreshEvents() runs a sync of the pending plays first, then reloads the collection's events.
    connect(m_syncNow, &QPushButton::clicked, this, [this] { m_hub.refreshEvents(); });
    m_openHub = new QPushButton(tr("Open Hub"), this);
    m_openHub->setObjectName(QStringLiteral("hub-open-hub"));
    m_openHub->setFlat(true);
    m_openHub->setCursor(Qt::PointingHandCursor);
    m_openHub->setForegroundRole(QPalette::Link);
    m_openHub->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); background: transparent; border: none; }"));
    // The address is asked for at the click, so it follows the store's current value.
    connect(m_openHub, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_hub.hubWebAddress()); });
    row->addWidget(m_import, 0, Qt::AlignVCenter);
    row->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    row->addWidget(m_openHub, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);

    m_status = secondaryLabel(m_hub.status(), captionFont(), this);
    m_status->setObjectName(QStringLiteral("hub-settings-status"));
    layout->addWidget(m_status);
    QLabel *explanation = secondaryLabel(tr("Choose a retreat above the playlist. Rehearsals stay separate. Plays "
                                            "are saved on this computer and synced when online. Audio stays with "
                                            "your media."),
                                         captionFont(), this);
    explanation->setObjectName(QStringLiteral("hub-settings-explanation"));
    layout->addWidget(explanation);

    // With this view as the receiver, Qt drops the connections when the view is destroyed before
    // the store.
    connect(&m_hub, &HubTrackingStore::localChanged, this, &HubConnectionSettings::render);
    connect(&m_hub, &HubTrackingStore::syncingChanged, this, &HubConnectionSettings::render);
    connect(&m_hub, &HubTrackingStore::statusChanged, this, &HubConnectionSettings::render);
    // Gives the title its first text and the buttons their first state.
    render();
}

std::optional<QString> HubConnectionSettings::chooseProfileFile(QWidget *parent)
{
    QFileDialog panel(parent, tr("Import Connection Profile"));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setMimeTypeFilters({QStringLiteral("application/json")});
    // The home folder, not the folder Bellwick happened to be started from.
    panel.setDirectory(QDir::homePath());
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().constFirst();
}

void HubConnectionSettings::importConnectionProfile()
{
    // An empty chooser counts as a cancelled choice; calling an empty std::function would throw.
    const std::optional<QString> path = m_chooseProfile ? m_chooseProfile(this) : std::nullopt;
    if (!path || path->isEmpty())
        return;
    // Raised before the coroutine starts, since importProfile() lowers it at its end. This also
    // disables the import button, so a second click cannot start another import meanwhile. The
    // returned task is not kept: a QCoro task starts at once and runs on without it.
    setConnecting(true);
    importProfile(*path);
}

// The path is taken by value because the coroutine outlives the caller's variable. After the first
// co_await this view may be gone, so the code from there on goes through the two guarded pointers
// and touches no member directly.
QCoro::Task<> HubConnectionSettings::importProfile(QString path)
{
    // The settings window may close while the hub answers; the store lives for the whole process.
    QPointer<HubConnectionSettings> self(this);
    QPointer<HubTrackingStore> hub(&m_hub);
    std::optional<QString> failure;
    try {
        // Awaited from named variables: g++ 12 destroys temporaries in a co_await's operand twice.
        const QFuture<FileRead> reading = readWholeFile(path);
        const FileRead read = co_await reading;
        // Turned into a HubFailure so that a failed read reaches the status by the same route as a
        // failed decode or connect.
        if (read.error)
            throw HubFailure(*read.error);
        const HubConnectionProfile profile = HubJson::decodeProfile(read.bytes);
        if (!hub)
            co_return;
        QCoro::Task<> connecting = hub->connectProfile(profile);
        co_await connecting;
    } catch (const HubFailure &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // On success the store has already left its own status (the sync and events refresh it ran). A
    // failure still reaches the store's status when the settings window has gone meanwhile.
    if (failure && hub)
        hub->setStatus(*failure);
    if (self)
        self->setConnecting(false);
}

void HubConnectionSettings::setConnecting(bool connecting)
{
    if (m_connecting == connecting)
        return;
    m_connecting = connecting;
    // Redrawn before the signal, so a listener finds the buttons already matching the new state.
    render();
    Q_EMIT connectingChanged(connecting);
}

void HubConnectionSettings::render()
{
    const bool connected = m_hub.local().connection.has_value();
    m_title->setText(connected ? tr("Playback history connected") : tr("Connect retreat playback history"));
    // An import waits for a running sync as well as for an earlier import. The button stays
    // visible when connected, so another profile can still be chosen.
    m_import->setEnabled(!m_connecting && !m_hub.syncing());
    m_syncNow->setVisible(connected);
    m_syncNow->setEnabled(!m_hub.syncing());
    m_openHub->setVisible(connected);
    m_status->setText(statusLine());
}

QString HubConnectionSettings::statusLine() const
{
    return m_hub.status();
}
