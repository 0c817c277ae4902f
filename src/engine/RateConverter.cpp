/*
 * Wraps one libswresample context that changes only the sample rate: convert() feeds it piece by
 * piece, and drain() empties it after the last input.
 */
#include "engine/RateConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

RateConverter::RateConverter(int inRate, int outRate, int channels) : m_channels(channels)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    // swr_free() also nulls the pointer, so a failure in either step leaves isValid() false.
    if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_FLT, outRate, &layout, AV_SAMPLE_FMT_FLT, inRate, 0,
                            nullptr) < 0 ||
        swr_init(m_swr) < 0)
        swr_free(&m_swr);
    av_channel_layout_uninit(&layout);
}

RateConverter::~RateConverter()
{
    swr_free(&m_swr);
}

int RateConverter::maxOutputFrames(int inFrames) const
{
    // Counts input already buffered in the context too, so the bound changes with each convert().
    return swr_get_out_samples(m_swr, inFrames);
}

int RateConverter::convert(const float *in, int inFrames, float *out, int outCapacity)
{
    // The sample format is packed: all channels share one plane.
    const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(in)};
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out)};
    // Output beyond outCapacity stays buffered in the context for a later call.
    const int converted = swr_convert(m_swr, outPlanes, outCapacity, inPlanes, inFrames);
    return converted < 0 ? 0 : converted;
}

int RateConverter::drain(float *out, int outCapacity)
{
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out)};
    // Null input with a count of 0 makes swr_convert() flush its tail.
    const int converted = swr_convert(m_swr, outPlanes, outCapacity, nullptr, 0);
    return converted < 0 ? 0 : converted;
}
