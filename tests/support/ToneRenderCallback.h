/*
 * Fills each requested block with a continuous sine and counts the frames rendered and the
 * underflows reported. configure() has to run first, because render() takes the rate and channel
 * count from the stored format.
 */
#pragma once

#include "soundserver/AudioOutput.h"

#include <atomic>
#include <cmath>

// A 440 Hz tone at 0.5, rendered straight into the stream.
class ToneCallback final : public AudioRenderCallback
{
public:
    void configure(OutputFormat format) override { m_format = format; }
    void render(float *out, int frames, qint64) noexcept override
    {
        const double step = 2.0 * M_PI * 440.0 / m_format.sampleRate;
        for (int f = 0; f < frames; ++f) {
            const float value = float(0.5 * std::sin(m_phase));
            // The phase carries over between calls, so neighbouring blocks join without a click.
            m_phase += step;
            for (int c = 0; c < m_format.channels; ++c)
                out[f * m_format.channels + c] = value;
        }
        m_rendered.fetch_add(frames);
    }
    void discardQueued(qint64) noexcept override {}
    void noteUnderflow(bool) noexcept override { m_underflows.fetch_add(1); }
    qint64 rendered() const { return m_rendered.load(); }
    int underflows() const { return m_underflows.load(); }

private:
    OutputFormat m_format;
    double m_phase = 0;
    // Atomic, so a test can read it while another thread renders.
    std::atomic<qint64> m_rendered{0};
    std::atomic<int> m_underflows{0};
};
