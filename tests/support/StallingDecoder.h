#pragma once

#include "engine/AudioDecoder.h"

#include <QSemaphore>

#include <algorithm>
#include <memory>

// Delivers the first `frames` frames of the file, then nothing until released: a drive that stops
// answering in the middle of a clip.
class StallingDecoder final : public AudioDecoder
{
public:
    StallingDecoder(std::unique_ptr<AudioDecoder> inner, qint64 frames, QSemaphore &gate)
        : m_inner(std::move(inner)), m_left(frames), m_gate(gate)
    {
    }
    int sampleRate() const override { return m_inner->sampleRate(); }
    bool seekToFrame(qint64 frame) override { return m_inner->seekToFrame(frame); }
    int read(float *out, int maxFrames) override
    {
        if (m_left <= 0 && !m_released) {
            m_gate.acquire();
            m_released = true;
        }
        const int got = m_inner->read(out, m_released ? maxFrames : int(std::min<qint64>(maxFrames, m_left)));
        m_left -= got;
        return got;
    }
    QString errorString() const override { return m_inner->errorString(); }

private:
    std::unique_ptr<AudioDecoder> m_inner;
    qint64 m_left;
    QSemaphore &m_gate;
    bool m_released = false;
};
