#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "plugin/UntrustedText.h"

namespace quenor::clap
{

namespace
{
// A saved state larger than this is refused instead of read on without end.
constexpr uint64_t maximumStateBytes = 64u * 1024u * 1024u;

constexpr int maximumChannels = 8;

void copyText(char* destination, size_t capacity, const juce::String& text)
{
    if (destination == nullptr || capacity == 0)
        return;

    const char* utf8 = text.toRawUTF8();
    auto length = std::min(std::strlen(utf8), capacity - 1);

    // Cut on a character boundary, never inside a multi-byte sequence.
    while (length > 0 && length < std::strlen(utf8) && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;

    std::memcpy(destination, utf8, length);
    destination[length] = '\0';
}

bool isCoreEvent(const clap_event_header_t& event, uint16_t type, size_t minimumSize)
{
    return event.space_id == CLAP_CORE_EVENT_SPACE_ID && event.type == type && event.size >= minimumSize;
}

// JUCE's binary XML ("VC2!", the text's length, the text, a zero) with all of its text present,
// and that text free of what makes JUCE's reader run past the block or loop.
bool isCompleteBinaryXml(const juce::MemoryBlock& block)
{
    constexpr uint32_t magic = 0x21324356;

    if (block.getSize() < 9)
        return false;

    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    const auto readLittleEndian = [bytes](size_t offset) {
        return (uint32_t) bytes[offset] | ((uint32_t) bytes[offset + 1] << 8) | ((uint32_t) bytes[offset + 2] << 16)
               | ((uint32_t) bytes[offset + 3] << 24);
    };

    const auto length = (uint64_t) readLittleEndian(4);
    return readLittleEndian(0) == magic && length > 0 && 8 + length < block.getSize() && bytes[8 + length] == 0
           && quenor::isSafeForJuceXmlReader(block.getData(), (int) block.getSize());
}

// Whole string is a finite number (leading and trailing spaces allowed).
bool parseWholeNumber(const juce::String& text, double& number)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    number = std::strtod(start, &end);
    return end != start && *end == '\0' && std::isfinite(number);
}

// Text begins with a finite number, as JUCE's float parameters read it ("35.5 %" is 35.5).
bool startsWithNumber(const juce::String& text)
{
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    const auto number = std::strtod(start, &end);
    return end != start && std::isfinite(number);
}
}  // namespace

//==================================================================================================
// Creation

const clap_plugin_t* ClapPluginInstance::create(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor,
                                                ProcessorFactory makeProcessor)
{
    if (host == nullptr || descriptor == nullptr || makeProcessor == nullptr || host->clap_version.major < 1)
        return nullptr;

    auto instance = std::unique_ptr<ClapPluginInstance>(new ClapPluginInstance(*host, *descriptor));
    instance->processor.reset(makeProcessor());

    if (instance->processor == nullptr)
        return nullptr;

    instance->processor->setPlayHead(&instance->playHead);
    instance->processor->addListener(instance.get());
    instance->buildParameterTable();
    instance->midi.ensureSize(256);

    return &instance.release()->plugin;
}

ClapPluginInstance::ClapPluginInstance(const clap_host_t& hostIn, const clap_plugin_descriptor_t& descriptor)
    : host(hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [](const clap_plugin_t* p) { return from(p)->init(); };
    plugin.destroy = [](const clap_plugin_t* p) { delete from(p); };
    plugin.activate = [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        return from(p)->activate(rate, minFrames, maxFrames);
    };
    plugin.deactivate = [](const clap_plugin_t* p) { from(p)->deactivate(); };
    plugin.start_processing = [](const clap_plugin_t* p) { return from(p)->startProcessing(); };
    plugin.stop_processing = [](const clap_plugin_t* p) { from(p)->stopProcessing(); };
    plugin.reset = [](const clap_plugin_t* p) { from(p)->reset(); };
    plugin.process = [](const clap_plugin_t* p, const clap_process_t* process) {
        return process != nullptr ? from(p)->process(*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [](const clap_plugin_t* p, const char* id) { return from(p)->getExtension(id); };
    plugin.on_main_thread = [](const clap_plugin_t* p) { from(p)->onMainThread(); };
}

ClapPluginInstance::~ClapPluginInstance()
{
    editorWrapper.reset();

    if (processor != nullptr)
    {
        processor->removeListener(this);
        processor->setPlayHead(nullptr);
    }

    eventLoop.reset();
    processor.reset();
}

ClapPluginInstance* ClapPluginInstance::from(const clap_plugin_t* p)
{
    return static_cast<ClapPluginInstance*>(p->plugin_data);
}

//==================================================================================================
// Lifecycle

bool ClapPluginInstance::init()
{
    if (host.get_extension != nullptr)
    {
        hostParams = static_cast<const clap_host_params_t*>(host.get_extension(&host, CLAP_EXT_PARAMS));
        hostGui = static_cast<const clap_host_gui_t*>(host.get_extension(&host, CLAP_EXT_GUI));
        hostTrackInfo = static_cast<const clap_host_track_info_t*>(host.get_extension(&host, CLAP_EXT_TRACK_INFO));

        if (hostTrackInfo == nullptr)
            hostTrackInfo = static_cast<const clap_host_track_info_t*>(
                host.get_extension(&host, CLAP_EXT_TRACK_INFO_COMPAT));
    }

    eventLoop = std::make_unique<HostEventLoop>(host);
    return true;
}

bool ClapPluginInstance::activate(double rate, uint32_t minFrames, uint32_t maxFrames)
{
    if (active || ! std::isfinite(rate) || rate <= 0.0 || maxFrames == 0
        || maxFrames > (uint32_t) std::numeric_limits<int>::max() || minFrames > maxFrames)
        return false;

    sampleRate = rate;
    maxFramesPerBlock = maxFrames;
    playHead.setSampleRate(rate);
    processor->setRateAndBufferSizeDetails(rate, (int) maxFrames);
    processor->prepareToPlay(rate, (int) maxFrames);
    active = true;
    return true;
}

void ClapPluginInstance::deactivate()
{
    // The processor keeps its resources: releaseResources would clear what the next activation
    // prepares again anyway, and hosts deactivate only to reconfigure.
    active = false;
    processing = false;
}

bool ClapPluginInstance::startProcessing()
{
    processing = active;
    return processing;
}

void ClapPluginInstance::stopProcessing() { processing = false; }

void ClapPluginInstance::reset()
{
    if (active)
        processor->reset();
}

void ClapPluginInstance::onMainThread()
{
    if (rescanValuesPending.exchange(false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(&host, CLAP_PARAM_RESCAN_VALUES);

    if (eventLoop != nullptr)
        eventLoop->onMainThread();
}

//==================================================================================================
// Audio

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

//==================================================================================================
// Parameters

void ClapPluginInstance::buildParameterTable()
{
    const auto& parameters = processor->getParameters();

    for (int index = 0; index < parameters.size(); ++index)
    {
        ParameterSlot slot;
        slot.parameter = parameters[index];
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*>(slot.parameter);

        // Hosts keep these numbers in their projects: JUCE's 32-bit hash of the parameter's ID,
        // the same number JUCE's own clients derive.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(slot.parameter))
            slot.id = (clap_id) withId->paramID.hashCode();
        else
            slot.id = (clap_id) index;

        parametersInOrder.push_back(slot);
    }

    parametersById = parametersInOrder;
    std::sort(parametersById.begin(), parametersById.end(),
              [](const ParameterSlot& a, const ParameterSlot& b) { return a.id < b.id; });
}

const ClapPluginInstance::ParameterSlot* ClapPluginInstance::findParameter(clap_id id) const
{
    const auto it = std::lower_bound(parametersById.begin(), parametersById.end(), id,
                                     [](const ParameterSlot& slot, clap_id wanted) { return slot.id < wanted; });
    return it != parametersById.end() && it->id == id ? &*it : nullptr;
}

double ClapPluginInstance::toHostValue(const ParameterSlot& slot, float normalised) const
{
    return slot.ranged != nullptr ? (double) slot.ranged->convertFrom0to1(normalised) : (double) normalised;
}

float ClapPluginInstance::toNormalised(const ParameterSlot& slot, double hostValue) const
{
    const auto normalised = slot.ranged != nullptr ? slot.ranged->convertTo0to1((float) hostValue) : (float) hostValue;
    return std::isfinite(normalised) ? juce::jlimit(0.0f, 1.0f, normalised) : 0.0f;
}

void ClapPluginInstance::applyHostEvent(const clap_event_header_t& event)
{
    if (! isCoreEvent(event, CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value_t)))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&>(event);

    if (const auto* slot = findParameter(change.param_id); slot != nullptr && std::isfinite(change.value))
        applyHostValue(*slot, change.value);
}

void ClapPluginInstance::applyHostValue(const ParameterSlot& slot, double hostValue)
{
    const auto normalised = toNormalised(slot, hostValue);

    if (slot.parameter->getValue() == normalised)
        return;

    const ThreadMarks::Scope fromHost(hostWriters);
    slot.parameter->setValueNotifyingHost(normalised);
}

void ClapPluginInstance::pushQueuedEvents(const clap_output_events_t* out)
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    ParameterEvent queued;

    while (outgoingEvents.peek(queued))
    {
        bool pushed = false;

        if (queued.kind == ParameterEvent::Kind::value)
        {
            clap_event_param_value_t event {};
            event.header = { sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = queued.parameterId;
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = queued.value;
            pushed = out->try_push(out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            const auto type = queued.kind == ParameterEvent::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                                : CLAP_EVENT_PARAM_GESTURE_END;
            event.header = { sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, (uint16_t) type, 0 };
            event.param_id = queued.parameterId;
            pushed = out->try_push(out, &event.header);
        }

        if (! pushed)
            break;  // the rest go out with the next block or flush

        outgoingEvents.pop();
    }
}

void ClapPluginInstance::requestFlushFromHost()
{
    if (processingThreads.isCurrentThreadMarked() || hostParams == nullptr || hostParams->request_flush == nullptr)
        return;

    hostParams->request_flush(&host);
}

bool ClapPluginInstance::getParameterInfo(uint32_t index, clap_param_info_t& info) const
{
    if (index >= parametersInOrder.size())
        return false;

    const auto& slot = parametersInOrder[index];
    const auto& parameter = *slot.parameter;

    info = {};
    info.id = slot.id;
    info.cookie = nullptr;
    copyText(info.name, sizeof(info.name), parameter.getName((int) sizeof(info.name) - 1));
    copyText(info.module, sizeof(info.module), {});

    if (parameter.isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (slot.ranged != nullptr)
    {
        const auto& range = slot.ranged->getNormalisableRange();
        info.min_value = range.start;
        info.max_value = range.end;
        info.default_value = toHostValue(slot, parameter.getDefaultValue());

        // Stepped values are whole numbers in the host's domain only when the range is made of them.
        if (parameter.isDiscrete() && range.interval == 1.0f && std::floor(range.start) == range.start)
        {
            info.flags |= CLAP_PARAM_IS_STEPPED;

            if (! parameter.getAllValueStrings().isEmpty())
                info.flags |= CLAP_PARAM_IS_ENUM;
        }
    }
    else
    {
        info.min_value = 0.0;
        info.max_value = 1.0;
        info.default_value = parameter.getDefaultValue();
    }

    return true;
}

bool ClapPluginInstance::getParameterValue(clap_id id, double& value) const
{
    const auto* slot = findParameter(id);

    if (slot == nullptr)
        return false;

    // The typed parameters hold their value in their own units; reading it avoids a round trip
    // through the normalised value and its rounding.
    if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*>(slot->parameter))
        value = floatParameter->get();
    else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(slot->parameter))
        value = choice->getIndex();
    else if (auto* boolean = dynamic_cast<juce::AudioParameterBool*>(slot->parameter))
        value = boolean->get() ? 1.0 : 0.0;
    else if (auto* integer = dynamic_cast<juce::AudioParameterInt*>(slot->parameter))
        value = integer->get();
    else
        value = toHostValue(*slot, slot->parameter->getValue());

    return true;
}

bool ClapPluginInstance::valueToText(clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* slot = findParameter(id);

    if (slot == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite(value))
        return false;

    auto text = slot->parameter->getText(toNormalised(*slot, value), (int) capacity - 1);

    if (const auto label = slot->parameter->getLabel(); label.isNotEmpty())
        text << " " << label;

    copyText(buffer, capacity, text);
    return true;
}

bool ClapPluginInstance::textToValue(clap_id id, const char* text, double& value) const
{
    const auto* slot = findParameter(id);

    // JUCE would read past broken UTF-8, and overflow on an exponent no number has.
    if (slot == nullptr || text == nullptr || ! isWholeUtf8(text, std::strlen(text))
        || hasOverlongExponent(text, std::strlen(text)))
        return false;

    auto typed = juce::String::fromUTF8(text).trim();
    const auto& parameter = *slot->parameter;

    if (const auto label = parameter.getLabel(); label.isNotEmpty() && typed.endsWithIgnoreCase(label))
        typed = typed.dropLastCharacters(label.length()).trimEnd();

    if (typed.isEmpty())
        return false;

    float normalised = 0.0f;
    double number = 0.0;

    if (! parameter.isDiscrete())
    {
        if (! startsWithNumber(typed))
            return false;

        normalised = parameter.getValueForText(typed);
    }
    else if (parseWholeNumber(typed, number))
    {
        normalised = toNormalised(*slot, number);  // a step given by its number
    }
    else
    {
        // Step names match whatever their case; JUCE's own lookup wants the exact name.
        const auto names = parameter.getAllValueStrings();
        const auto nameIndex = names.indexOf(typed, true);
        static const juce::StringArray booleanWords { "on", "off", "yes", "no", "true", "false" };

        if (nameIndex >= 0)
            normalised = parameter.getValueForText(names[nameIndex]);
        else if (parameter.isBoolean() && booleanWords.contains(typed, true))
            normalised = parameter.getValueForText(typed.toLowerCase());
        else
            return false;
    }

    if (! std::isfinite(normalised))
        return false;

    value = toHostValue(*slot, juce::jlimit(0.0f, 1.0f, normalised));
    return std::isfinite(value);
}

void ClapPluginInstance::flush(const clap_input_events_t* in, const clap_output_events_t* out)
{
    const auto eventCount = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0u;

    for (uint32_t i = 0; i < eventCount; ++i)
        if (const auto* event = in->get(in, i))
            applyHostEvent(*event);

    pushQueuedEvents(out);
}

void ClapPluginInstance::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    if (hostWriters.isCurrentThreadMarked() || index < 0 || index >= (int) parametersInOrder.size())
        return;

    const auto& slot = parametersInOrder[(size_t) index];
    outgoingEvents.push({ ParameterEvent::Kind::value, slot.id, toHostValue(slot, newValue) });
    requestFlushFromHost();
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (hostWriters.isCurrentThreadMarked() || index < 0 || index >= (int) parametersInOrder.size())
        return;

    outgoingEvents.push({ ParameterEvent::Kind::gestureBegin, parametersInOrder[(size_t) index].id, 0.0 });
    requestFlushFromHost();
}

void ClapPluginInstance::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    if (hostWriters.isCurrentThreadMarked() || index < 0 || index >= (int) parametersInOrder.size())
        return;

    outgoingEvents.push({ ParameterEvent::Kind::gestureEnd, parametersInOrder[(size_t) index].id, 0.0 });
    requestFlushFromHost();
}

void ClapPluginInstance::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    if (hostWriters.isCurrentThreadMarked() || ! (details.programChanged || details.parameterInfoChanged))
        return;

    // May come from any thread; the host hears of it on its main thread.
    rescanValuesPending = true;

    if (host.request_callback != nullptr)
        host.request_callback(&host);
}

//==================================================================================================
// State

bool ClapPluginInstance::saveState(const clap_ostream_t& stream) const
{
    if (stream.write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation(block);

    auto* data = static_cast<const char*>(block.getData());
    auto remaining = (uint64_t) block.getSize();

    while (remaining > 0)
    {
        const auto written = stream.write(&stream, data, remaining);

        if (written <= 0 || (uint64_t) written > remaining)
            return false;

        data += written;
        remaining -= (uint64_t) written;
    }

    return true;
}

bool ClapPluginInstance::loadState(const clap_istream_t& stream)
{
    if (stream.read == nullptr)
        return false;

    juce::MemoryBlock loaded;
    char chunk[4096];

    for (;;)
    {
        const auto count = stream.read(&stream, chunk, sizeof(chunk));

        if (count == 0)
            break;

        if (count < 0 || (uint64_t) count > sizeof(chunk) || loaded.getSize() + (uint64_t) count > maximumStateBytes)
            return false;

        loaded.append(chunk, (size_t) count);
    }

    if (loaded.isEmpty())
        return false;

    juce::MemoryBlock before;
    processor->getStateInformation(before);

    // A processor that saves JUCE's binary XML takes back only XML with its own root element; other
    // data it ignores without a word, and a block cut short it reads as far as it goes. Checking
    // first lets the host hear of the refusal, and keeps a damaged block from half-loading.
    const auto currentXml = isCompleteBinaryXml(before) ? juce::AudioProcessor::getXmlFromBinary(before.getData(), (int) before.getSize())
                                                        : nullptr;

    if (currentXml != nullptr)
    {
        const auto loadedXml = isCompleteBinaryXml(loaded)
                                   ? juce::AudioProcessor::getXmlFromBinary(loaded.getData(), (int) loaded.getSize())
                                   : nullptr;

        if (loadedXml == nullptr || ! loadedXml->hasTagName(currentXml->getTagName()))
            return false;
    }

    {
        const ThreadMarks::Scope fromHost(hostWriters);
        processor->setStateInformation(loaded.getData(), (int) loaded.getSize());
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(&host, CLAP_PARAM_RESCAN_VALUES);

    if (currentXml != nullptr)
        return true;

    // An opaque state: it took if the processor's state moved, or already was this one.
    juce::MemoryBlock after;
    processor->getStateInformation(after);
    return after != before || after == loaded;
}

//==================================================================================================
// GUI

bool ClapPluginInstance::isGuiApiSupported(const char* api, bool isFloating) const
{
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && ! isFloating && processor->hasEditor()
           && eventLoop != nullptr && eventLoop->canRun();
}

bool ClapPluginInstance::createGui(const char* api, bool isFloating)
{
    if (editorWrapper != nullptr || ! isGuiApiSupported(api, isFloating)
        || ! juce::MessageManager::existsAndIsCurrentThread())
        return false;

    editorWrapper = std::make_unique<EditorWrapper>(*processor, [this](int width, int height) {
        return hostGui != nullptr && hostGui->request_resize != nullptr
               && hostGui->request_resize(&host, (uint32_t) width, (uint32_t) height);
    });

    if (! editorWrapper->hasEditor())
    {
        editorWrapper.reset();
        return false;
    }

    if (guiScale != 1.0f)
        editorWrapper->setEditorScale(guiScale);

    eventLoop->synchroniseDescriptors();
    eventLoop->setEditorOpen(true);
    return true;
}

void ClapPluginInstance::destroyGui()
{
    if (editorWrapper == nullptr)
        return;

    editorWrapper.reset();
    eventLoop->dispatchAll();
    eventLoop->setEditorOpen(false);
}

bool ClapPluginInstance::setGuiScale(double scale)
{
    if (! std::isfinite(scale) || scale <= 0.0 || scale > 16.0)
        return false;

    guiScale = (float) scale;

    if (editorWrapper != nullptr)
        editorWrapper->setEditorScale(guiScale);

    return true;
}

bool ClapPluginInstance::getGuiSize(uint32_t& width, uint32_t& height) const
{
    if (editorWrapper == nullptr)
        return false;

    const auto size = editorWrapper->getSizeToContainEditor();
    width = (uint32_t) std::max(0, size.getWidth());
    height = (uint32_t) std::max(0, size.getHeight());
    return true;
}

bool ClapPluginInstance::getGuiResizeHints(clap_gui_resize_hints_t& hints) const
{
    if (editorWrapper == nullptr)
        return false;

    hints = {};
    hints.can_resize_horizontally = hints.can_resize_vertically = editorWrapper->isResizable();

    if (auto* constrainer = editorWrapper->getEditor()->getConstrainer(); constrainer != nullptr
                                                                        && constrainer->getFixedAspectRatio() > 0.0)
    {
        const auto width = (uint32_t) std::lround(constrainer->getFixedAspectRatio() * 1000.0);
        const auto divisor = std::gcd(width, 1000u);
        hints.preserve_aspect_ratio = true;
        hints.aspect_ratio_width = width / divisor;
        hints.aspect_ratio_height = 1000u / divisor;
    }

    return true;
}

bool ClapPluginInstance::adjustGuiSize(uint32_t& width, uint32_t& height) const
{
    if (editorWrapper == nullptr)
        return false;

    const auto size = editorWrapper->constrainHostSize((int) std::min<uint32_t>(width, 1u << 16),
                                                       (int) std::min<uint32_t>(height, 1u << 16));
    width = (uint32_t) size.getWidth();
    height = (uint32_t) size.getHeight();
    return true;
}

bool ClapPluginInstance::setGuiSize(uint32_t width, uint32_t height)
{
    if (editorWrapper == nullptr)
        return false;

    auto adjustedWidth = width;
    auto adjustedHeight = height;
    adjustGuiSize(adjustedWidth, adjustedHeight);

    if (! editorWrapper->isResizable())
        return adjustedWidth == width && adjustedHeight == height;

    editorWrapper->setHostSize((int) adjustedWidth, (int) adjustedHeight);
    eventLoop->dispatchAll();
    return true;
}

bool ClapPluginInstance::setGuiParent(const clap_window_t* window)
{
    if (editorWrapper == nullptr || window == nullptr || window->api == nullptr
        || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0)
        return false;

    editorWrapper->addToDesktop(0, reinterpret_cast<void*>(window->x11));

    if (! editorWrapper->isOnDesktop())
        return false;

    editorWrapper->setVisible(true);
    eventLoop->synchroniseDescriptors();
    eventLoop->dispatchAll();
    return true;
}

bool ClapPluginInstance::setGuiVisible(bool visible)
{
    if (editorWrapper == nullptr)
        return false;

    editorWrapper->setVisible(visible);
    eventLoop->dispatchAll();
    return true;
}

//==================================================================================================
// Extensions

const void* ClapPluginInstance::getExtension(const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };

    if (is(CLAP_EXT_AUDIO_PORTS)) return &audioPortsExtension;
    if (is(CLAP_EXT_NOTE_PORTS)) return &notePortsExtension;
    if (is(CLAP_EXT_NOTE_NAME)) return &noteNameExtension;
    if (is(CLAP_EXT_PARAMS)) return &paramsExtension;
    if (is(CLAP_EXT_STATE)) return &stateExtension;
    if (is(CLAP_EXT_LATENCY)) return &latencyExtension;
    if (is(CLAP_EXT_TAIL)) return &tailExtension;
    if (is(CLAP_EXT_RENDER)) return &renderExtension;
    if (is(CLAP_EXT_TRACK_INFO) || is(CLAP_EXT_TRACK_INFO_COMPAT)) return &trackInfoExtension;
    if (is(CLAP_EXT_TIMER_SUPPORT)) return &timerSupportExtension;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT)) return &posixFdSupportExtension;
    if (is(CLAP_EXT_GUI) && processor->hasEditor()) return &guiExtension;
    return nullptr;
}

const clap_plugin_audio_ports_t ClapPluginInstance::audioPortsExtension {
    // Only the main buses are offered: they are the ones process() connects.
    [](const clap_plugin_t* p, bool isInput) -> uint32_t { return from(p)->processor->getBusCount(isInput) > 0 ? 1u : 0u; },
    [](const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) -> bool {
        auto& wrapped = *from(p)->processor;
        const auto* bus = index == 0 ? wrapped.getBus(isInput, 0) : nullptr;

        if (bus == nullptr || info == nullptr)
            return false;

        *info = {};
        info->id = 0;
        copyText(info->name, sizeof(info->name), bus->getName());
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = (uint32_t) bus->getNumberOfChannels();
        info->port_type = info->channel_count == 2 ? CLAP_PORT_STEREO
                          : info->channel_count == 1 ? CLAP_PORT_MONO
                                                     : nullptr;
        info->in_place_pair = wrapped.getBus(! isInput, 0) != nullptr ? 0 : CLAP_INVALID_ID;
        return true;
    },
};

const clap_plugin_note_ports_t ClapPluginInstance::notePortsExtension {
    [](const clap_plugin_t*, bool) -> uint32_t { return 0; },
    [](const clap_plugin_t*, uint32_t, bool, clap_note_port_info_t*) { return false; },
};

const clap_plugin_note_name_t ClapPluginInstance::noteNameExtension {
    [](const clap_plugin_t*) -> uint32_t { return 0; },
    [](const clap_plugin_t*, uint32_t, clap_note_name_t*) { return false; },
};

const clap_plugin_params_t ClapPluginInstance::paramsExtension {
    [](const clap_plugin_t* p) { return (uint32_t) from(p)->parametersInOrder.size(); },
    [](const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
        return info != nullptr && from(p)->getParameterInfo(index, *info);
    },
    [](const clap_plugin_t* p, clap_id id, double* value) {
        return value != nullptr && from(p)->getParameterValue(id, *value);
    },
    [](const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity) {
        return from(p)->valueToText(id, value, buffer, capacity);
    },
    [](const clap_plugin_t* p, clap_id id, const char* text, double* value) {
        return value != nullptr && from(p)->textToValue(id, text, *value);
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
        from(p)->flush(in, out);
    },
};

const clap_plugin_state_t ClapPluginInstance::stateExtension {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && from(p)->saveState(*stream); },
    [](const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && from(p)->loadState(*stream); },
};

const clap_plugin_latency_t ClapPluginInstance::latencyExtension {
    [](const clap_plugin_t* p) { return (uint32_t) std::max(0, from(p)->processor->getLatencySamples()); },
};

const clap_plugin_tail_t ClapPluginInstance::tailExtension {
    [](const clap_plugin_t* p) -> uint32_t {
        const auto& self = *from(p);
        const auto seconds = self.processor->getTailLengthSeconds();
        constexpr auto infinite = (uint32_t) std::numeric_limits<int32_t>::max();

        if (std::isinf(seconds) && seconds > 0.0)
            return infinite;

        if (! (seconds > 0.0) || ! (self.sampleRate > 0.0))
            return 0;

        const auto samples = std::round(seconds * self.sampleRate);  // as JUCE's VST3 client rounds it
        return samples >= (double) infinite ? infinite : (uint32_t) samples;
    },
};

const clap_plugin_render_t ClapPluginInstance::renderExtension {
    [](const clap_plugin_t*) { return false; },
    [](const clap_plugin_t* p, int32_t mode) {
        if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
            return false;

        auto& self = *from(p);
        self.offlineRendering = mode == CLAP_RENDER_OFFLINE;
        self.processor->setNonRealtime(self.offlineRendering);
        return true;
    },
};

const clap_plugin_track_info_t ClapPluginInstance::trackInfoExtension {
    [](const clap_plugin_t* p) {
        auto& self = *from(p);
        clap_track_info_t info {};

        if (self.hostTrackInfo == nullptr || self.hostTrackInfo->get == nullptr
            || ! self.hostTrackInfo->get(&self.host, &info))
            return;

        juce::AudioProcessor::TrackProperties properties;

        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) != 0)
        {
            info.name[sizeof(info.name) - 1] = '\0';
            properties.name = juce::String::fromUTF8(info.name);
        }

        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_COLOR) != 0)
            properties.colour = juce::Colour(info.color.red, info.color.green, info.color.blue, info.color.alpha);

        self.processor->updateTrackProperties(properties);
    },
};

const clap_plugin_timer_support_t ClapPluginInstance::timerSupportExtension {
    [](const clap_plugin_t* p, clap_id id) {
        if (auto& loop = from(p)->eventLoop)
            loop->onTimer(id);
    },
};

const clap_plugin_posix_fd_support_t ClapPluginInstance::posixFdSupportExtension {
    [](const clap_plugin_t* p, int fd, uint32_t) {
        if (auto& loop = from(p)->eventLoop)
            loop->onFd(fd);
    },
};

const clap_plugin_gui_t ClapPluginInstance::guiExtension {
    [](const clap_plugin_t* p, const char* api, bool isFloating) { return from(p)->isGuiApiSupported(api, isFloating); },
    [](const clap_plugin_t*, const char** api, bool* isFloating) {
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [](const clap_plugin_t* p, const char* api, bool isFloating) { return from(p)->createGui(api, isFloating); },
    [](const clap_plugin_t* p) { from(p)->destroyGui(); },
    [](const clap_plugin_t* p, double scale) { return from(p)->setGuiScale(scale); },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        return width != nullptr && height != nullptr && from(p)->getGuiSize(*width, *height);
    },
    [](const clap_plugin_t* p) { return from(p)->editorWrapper != nullptr && from(p)->editorWrapper->isResizable(); },
    [](const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
        return hints != nullptr && from(p)->getGuiResizeHints(*hints);
    },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        return width != nullptr && height != nullptr && from(p)->adjustGuiSize(*width, *height);
    },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) { return from(p)->setGuiSize(width, height); },
    [](const clap_plugin_t* p, const clap_window_t* window) { return from(p)->setGuiParent(window); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },  // embedded only, never floating
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return from(p)->setGuiVisible(true); },
    [](const clap_plugin_t* p) { return from(p)->setGuiVisible(false); },
};

}  // namespace quenor::clap
