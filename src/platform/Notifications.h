#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The application's one in-process notification centre. Names are "ai.pindrove.bellwick.<name>";
// the payload is what the poster hands over (a clip id, or nothing). Created by the application and
// handed to every object that posts or observes; lives on the GUI thread and delivers at once.
class Notifications : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void post(const QString &name, const QVariant &payload = {});

Q_SIGNALS:
    void posted(const QString &name, const QVariant &payload);
};
