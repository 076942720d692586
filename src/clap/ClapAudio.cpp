#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cstring>

#include "clap/ClapHelpers.h"

namespace quenor::clap
{

namespace
{
constexpr int maximumChannels = 8;
}  // namespace

bool ClapPluginInstance::outputIsUsable(const clap_process_t& p) const
{
    const auto channels = processor->getTotalNumOutputChannels();

    if (p.audio_outputs == nullptr || p.audio_outputs_count < 1 || p.audio_outputs[0].data32 == nullptr
        || channels < 1 || channels > maximumChannels || (int) p.audio_outputs[0].channel_count < channels
        || processor->getTotalNumInputChannels() > channels)
        return false;

    for (int ch = 0; ch < channels; ++ch)
        if (p.audio_outputs[0].data32[ch] == nullptr)
            return false;

    return true;
}

bool ClapPluginInstance::inputIsUsable(const clap_process_t& p) const
{
    const auto channels = processor->getTotalNumInputChannels();

    if (p.audio_inputs == nullptr || p.audio_inputs_count < 1 || p.audio_inputs[0].data32 == nullptr
        || (int) p.audio_inputs[0].channel_count < channels)
        return false;

    for (int ch = 0; ch < channels; ++ch)
        if (p.audio_inputs[0].data32[ch] == nullptr)
            return false;

    return true;
}

int32_t ClapPluginInstance::process(const clap_process_t& p)
{
    if (! active || maxFramesPerBlock == 0)
        return CLAP_PROCESS_ERROR;

    const ThreadMarks::Scope inAudio(processingThreads);
    const auto* in = p.in_events;
    const auto eventCount = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0u;

    if (p.frames_count == 0)
    {
        // No audio to touch (the buffers may well be null), but the parameter changes still count.
        for (uint32_t i = 0; i < eventCount; ++i)
            if (const auto* event = in->get(in, i))
                applyHostEvent(*event);

        pushQueuedEvents(p.out_events);
        return CLAP_PROCESS_CONTINUE;
    }

    if (! outputIsUsable(p))
    {
        // Nothing can be processed; what output there is goes silent so no stale audio leaks.
        if (p.audio_outputs != nullptr && p.audio_outputs_count > 0 && p.audio_outputs[0].data32 != nullptr)
            for (uint32_t ch = 0; ch < p.audio_outputs[0].channel_count && ch < (uint32_t) maximumChannels; ++ch)
                if (auto* out = p.audio_outputs[0].data32[ch])
                    std::fill(out, out + p.frames_count, 0.0f);

        return CLAP_PROCESS_ERROR;
    }

    const auto frames = p.frames_count;
    const auto inputUsable = inputIsUsable(p);
    p.audio_outputs[0].constant_mask = 0;  // no channel is held constant
    playHead.setTransport(p.transport);

    uint32_t position = 0;

    for (uint32_t i = 0; i < eventCount; ++i)
    {
        const auto* event = in->get(in, i);

        if (event == nullptr)
            continue;

        // Events come in time order; one out of order or past the end takes effect where we are.
        const auto time = std::min(std::max(event->time, position), frames);

        if (time > position)
        {
            processSubBlock(p, inputUsable, position, time - position);
            position = time;
        }

        if (isCoreEvent(*event, CLAP_EVENT_TRANSPORT, sizeof(clap_event_transport_t)))
            playHead.setTransport(reinterpret_cast<const clap_event_transport_t*>(event));
        else
            applyHostEvent(*event);
    }

    if (position < frames)
        processSubBlock(p, inputUsable, position, frames - position);

    pushQueuedEvents(p.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapPluginInstance::processSubBlock(const clap_process_t& p, bool inputUsable, uint32_t start, uint32_t frames)
{
    const auto outputChannels = processor->getTotalNumOutputChannels();
    const auto inputChannels = processor->getTotalNumInputChannels();
    float* channels[maximumChannels] {};

    while (frames > 0)
    {
        const auto chunk = std::min(frames, maxFramesPerBlock);

        for (int ch = 0; ch < outputChannels; ++ch)
            channels[ch] = p.audio_outputs[0].data32[ch] + start;

        for (int ch = 0; ch < inputChannels; ++ch)
        {
            if (! inputUsable)
                std::fill(channels[ch], channels[ch] + chunk, 0.0f);
            else if (const float* source = p.audio_inputs[0].data32[ch] + start; source != channels[ch])
                std::memmove(channels[ch], source, chunk * sizeof(float));
        }

        juce::AudioBuffer<float> buffer(channels, outputChannels, (int) chunk);

        if (processor->isSuspended())
        {
            // The processor did not see these frames, so its notion of time stays where it is: a
            // play head moved on here would reach it on resume as a jump it never made.
            buffer.clear();
        }
        else
        {
            midi.clear();
            processor->processBlock(buffer, midi);
            playHead.advance(chunk);
        }

        start += chunk;
        frames -= chunk;
    }
}

}  // namespace quenor::clap
