/*
 * Answers device queries through one process-wide monitor, created by the first call that needs
 * it; ID lookups scan a device list in order.
 */
#include "soundserver/OutputDevices.h"

#include "soundserver/PulseDeviceMonitor.h"

#include <QHashFunctions>

size_t qHash(const OutputDeviceInfo &device, size_t seed)
{
    // Hashes the same three fields that operator== compares, so equal devices hash alike.
    return qHashMulti(seed, device.uid, device.name, device.audioDeviceID);
}

OutputDeviceDirectory &systemOutputDevices()
{
    // Deliberately leaked: it lives as long as the process and owns a libpulse thread.
    static PulseDeviceMonitor *monitor = new PulseDeviceMonitor;
    return *monitor;
}

QList<OutputDeviceInfo> outputDevices()
{
    return systemOutputDevices().outputDevices();
}

std::optional<QString> defaultOutputDeviceUID()
{
    return systemOutputDevices().defaultOutputUID();
}

std::optional<quint32> deviceID(const QList<OutputDeviceInfo> &devices, const QString &uid)
{
    for (const OutputDeviceInfo &device : devices) {
        // The first match wins; a later entry with the same UID is never reached.
        if (device.uid == uid)
            return device.audioDeviceID;
    }
    return std::nullopt;
}

std::optional<quint32> deviceID(const QString &uid)
{
    return deviceID(outputDevices(), uid);
}
