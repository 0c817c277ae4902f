#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

// One output device as the sound server shows it. Its identity is the UID.
struct OutputDeviceInfo {
    QString uid;                // the sink's name, or "id-" and its index when it has none
    QString name;               // the sink's description, or "Device " and its index
    quint32 audioDeviceID = 0;  // the sink's index

    friend bool operator==(const OutputDeviceInfo &, const OutputDeviceInfo &) = default;
};
Q_DECLARE_METATYPE(OutputDeviceInfo)
size_t qHash(const OutputDeviceInfo &device, size_t seed = 0);

// Where the list of output devices comes from: the sound server, or a fake in tests.
// Thread: any.
class OutputDeviceDirectory {
public:
    virtual ~OutputDeviceDirectory() = default;
    // Usable output devices in the server's order; empty when the server cannot be reached.
    virtual QList<OutputDeviceInfo> outputDevices() = 0;
    // The UID of the server's default output device; none when it cannot be read.
    virtual std::optional<QString> defaultOutputUID() = 0;
};

// The sound server's devices, kept current by a subscription on a connection of its own (created on
// first use, for the life of the process). Without a server: empty, retried in the background.
OutputDeviceDirectory &systemOutputDevices();

// The system's usable output devices, in the server's order.
QList<OutputDeviceInfo> outputDevices();
// The UID of the system's default output device.
std::optional<QString> defaultOutputDeviceUID();
// The device id of the first listed device with exactly this UID.
std::optional<quint32> deviceID(const QString &uid);
std::optional<quint32> deviceID(const QList<OutputDeviceInfo> &devices, const QString &uid);
