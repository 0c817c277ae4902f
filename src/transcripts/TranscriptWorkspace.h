#pragma once

#include "model/LibraryTypes.h"

#include <QObject>

#include <optional>

// The transcript window's model: the clip whose transcript the window shows. GUI thread only.
class TranscriptWorkspace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<ResolvedClip> &clip() const { return m_clip; }
    void setClip(const std::optional<ResolvedClip> &clip);

Q_SIGNALS:
    void clipChanged();

private:
    std::optional<ResolvedClip> m_clip;
};
