#pragma once

#include <QtGlobal>

struct SwrContext;

// Converts interleaved float frames from one sample rate to another, keeping its filter state across
// calls so that joined pieces (a loop seam) stay continuous. Thread: one thread at a time.
class RateConverter {
public:
    RateConverter(int inRate, int outRate, int channels);
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;

    bool isValid() const { return m_swr != nullptr; }
    // The most frames convert() or drain() can give for inFrames more input frames.
    int maxOutputFrames(int inFrames) const;
    // Converts inFrames frames; returns the frames written to out (at most outCapacity).
    int convert(const float *in, int inFrames, float *out, int outCapacity);
    // Gives the frames still held in the filter at the very end.
    int drain(float *out, int outCapacity);

private:
    SwrContext *m_swr = nullptr;
    int m_channels;
};
