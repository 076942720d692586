/*
 * Exposes the processor's parameters to a CLAP host through the params extension.
 * buildParameterTable lists every parameter twice: in the processor's order for index queries and
 * listener callbacks, and sorted by clap_id for binary-search lookups. Host values are the ranged
 * parameter's own units, converted to and from JUCE's normalised 0..1 value. Value events from the
 * host are applied with the thread marked as a host writer, so the listener callbacks do not echo
 * them back. The processor's own edits are queued and drained into the host's output queue by
 * pushQueuedEvents, with a flush requested when not inside process.
 */
#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clap/ClapHelpers.h"
#include "plugin/UntrustedText.h"

namespace quenor::clap
{

namespace
{
// Whole string is a finite number (leading and trailing spaces allowed).
bool parseWholeNumber(const juce::String& text, double& number)
{
    // Trimming is needed because strtod skips leading spaces but stops at trailing ones, which
    // would leave end short of the terminator.
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    number = std::strtod(start, &end);
    // "12" passes; "12 dB" fails because end stops at the space; "inf" and "nan" parse but fail
    // isfinite.
    return end != start && *end == '\0' && std::isfinite(number);
}

// Text begins with a finite number, as JUCE's float parameters read it ("35.5 %" is 35.5).
bool startsWithNumber(const juce::String& text)
{
    // Unlike parseWholeNumber, trailing text is allowed: "35.5 %" passes, "% 35" fails because
    // strtod consumes nothing.
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    const auto number = std::strtod(start, &end);
    return end != start && std::isfinite(number);
}
}  // namespace

// Runs once from create, before the host can ask about any parameter.
void ClapPluginInstance::buildParameterTable()
{
    const auto& parameters = processor->getParameters();

    for (int index = 0; index < parameters.size(); ++index)
    {
        ParameterSlot slot;
        slot.parameter = parameters[index];
        // A null cast leaves the host seeing the raw normalised value, as toHostValue and
        // toNormalised show.
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*>(slot.parameter);

        // Hosts keep these numbers in their projects: JUCE's 32-bit hash of the parameter's ID,
        // the same number JUCE's own clients derive.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(slot.parameter))
            slot.id = (clap_id) withId->paramID.hashCode();
        else
            slot.id = (clap_id) index;

        // A slot's position here equals the processor's parameter index, which the listener
        // callbacks and getParameterInfo use directly.
        parametersInOrder.push_back(slot);
    }

    // The copy keeps index order intact while the sorted one lets findParameter search without
    // allocating, so it can run on the audio thread.
    parametersById = parametersInOrder;
    std::sort(parametersById.begin(), parametersById.end(),
              [](const ParameterSlot& a, const ParameterSlot& b) { return a.id < b.id; });
}

const ClapPluginInstance::ParameterSlot* ClapPluginInstance::findParameter(clap_id id) const
{
    // lower_bound yields the first slot whose id is not below the wanted one; with ids {5, 9, 20},
    // asking for 9 finds it, 10 lands on 20 and fails the equality test, 30 reaches end.
    const auto it = std::lower_bound(parametersById.begin(), parametersById.end(), id,
                                     [](const ParameterSlot& slot, clap_id wanted) { return slot.id < wanted; });
    return it != parametersById.end() && it->id == id ? &*it : nullptr;
}

double ClapPluginInstance::toHostValue(const ParameterSlot& slot, float normalised) const
{
    // For a linear range of 0..100, a normalised 0.25 becomes 25.0.
    return slot.ranged != nullptr ? (double) slot.ranged->convertFrom0to1(normalised) : (double) normalised;
}

float ClapPluginInstance::toNormalised(const ParameterSlot& slot, double hostValue) const
{
    const auto normalised = slot.ranged != nullptr ? slot.ranged->convertTo0to1((float) hostValue) : (float) hostValue;
    // Whatever the conversion gives is clamped: a non-ranged slot given 1.7 yields 1.0, and a NaN
    // from either path yields 0.
    return std::isfinite(normalised) ? juce::jlimit(0.0f, 1.0f, normalised) : 0.0f;
}

void ClapPluginInstance::applyHostEvent(const clap_event_header_t& event)
{
    // These checks gate the reinterpret_cast below; gestures, notes and other event kinds are
    // ignored here.
    if (! isCoreEvent(event, CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value_t)))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&>(event);

    // Unknown ids and non-finite values are dropped without any report to the host.
    if (const auto* slot = findParameter(change.param_id); slot != nullptr && std::isfinite(change.value))
        applyHostValue(*slot, change.value);
}

void ClapPluginInstance::applyHostValue(const ParameterSlot& slot, double hostValue)
{
    const auto normalised = toNormalised(slot, hostValue);

    // An exact match skips the write, so a host resending the current value does not notify the
    // processor's listeners.
    if (slot.parameter->getValue() == normalised)
        return;

    // While this scope lives, audioProcessorParameterChanged sees the thread marked in hostWriters
    // and queues nothing back to the host.
    const ThreadMarks::Scope fromHost(hostWriters);
    slot.parameter->setValueNotifyingHost(normalised);
}

void ClapPluginInstance::pushQueuedEvents(const clap_output_events_t* out)
{
    // Without a usable output queue the events stay queued.
    if (out == nullptr || out->try_push == nullptr)
        return;

    ParameterEvent queued;

    // Sending stops at the first refusal, so the host receives the queue in its original order.
    while (outgoingEvents.peek(queued))
    {
        bool pushed = false;

        if (queued.kind == ParameterEvent::Kind::value)
        {
            clap_event_param_value_t event {};
            // Time 0 places the event at the start of the block; flags are 0.
            event.header = { sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = queued.parameterId;
            // In CLAP, -1 for note, port, channel and key means the value is not tied to any of
            // them.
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

        // Removed only after try_push succeeded, so a refused event stays at the front for the
        // next attempt.
        outgoingEvents.pop();
    }
}

void ClapPluginInstance::requestFlushFromHost()
{
    // Inside process the block's output events carry the changes, so no request is made from that
    // thread.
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
    // The name is asked for at one less than the buffer so the terminator still fits.
    copyText(info.name, sizeof(info.name), parameter.getName((int) sizeof(info.name) - 1));
    copyText(info.module, sizeof(info.module), {});

    if (parameter.isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (slot.ranged != nullptr)
    {
        const auto& range = slot.ranged->getNormalisableRange();
        info.min_value = range.start;
        info.max_value = range.end;
        // The default is stored normalised in JUCE and converted into the same units as min and
        // max.
        info.default_value = toHostValue(slot, parameter.getDefaultValue());

        // Stepped values are whole numbers in the host's domain only when the range is made of them.
        if (parameter.isDiscrete() && range.interval == 1.0f && std::floor(range.start) == range.start)
        {
            info.flags |= CLAP_PARAM_IS_STEPPED;

            // A choice parameter, whose range runs 0 to count-1 in steps of 1 and whose steps have
            // names, ends up both stepped and enum.
            if (! parameter.getAllValueStrings().isEmpty())
                info.flags |= CLAP_PARAM_IS_ENUM;
        }
    }
    else
    {
        // Non-ranged parameters are shown on the normalised scale itself.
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

    // A zero capacity leaves no room for even the terminator.
    if (slot == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite(value))
        return false;

    // The host value is turned back into a normalised one because that is what getText takes.
    auto text = slot->parameter->getText(toNormalised(*slot, value), (int) capacity - 1);

    // With label "%", text "35.5" becomes "35.5 %"; textToValue strips the label again when
    // parsing.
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

    // Decoding is done only after the UTF-8 and exponent checks above have passed.
    auto typed = juce::String::fromUTF8(text).trim();
    const auto& parameter = *slot->parameter;

    // The label comparison ignores case: "-6 DB" with label "dB" becomes "-6".
    if (const auto label = parameter.getLabel(); label.isNotEmpty() && typed.endsWithIgnoreCase(label))
        typed = typed.dropLastCharacters(label.length()).trimEnd();

    // Text made only of the label, or only of spaces, is refused.
    if (typed.isEmpty())
        return false;

    float normalised = 0.0f;
    double number = 0.0;

    // Continuous parameters use JUCE's own parser, which reads a leading number and ignores units
    // after it; text with no leading number is refused first.
    if (! parameter.isDiscrete())
    {
        if (! startsWithNumber(typed))
            return false;

        normalised = parameter.getValueForText(typed);
    }
    else if (parseWholeNumber(typed, number))
    {
        // On a four-step choice, "2" is treated as host value 2 and normalised through the range;
        // strtod accepts decimals here too, so "2.5" goes the same way.
        normalised = toNormalised(*slot, number);  // a step given by its number
    }
    else
    {
        // Step names match whatever their case; JUCE's own lookup wants the exact name.
        const auto names = parameter.getAllValueStrings();
        // The true argument makes the search ignore case, so "low" finds a step named "Low".
        const auto nameIndex = names.indexOf(typed, true);
        // Built once, on the first call that reaches this branch.
        static const juce::StringArray booleanWords { "on", "off", "yes", "no", "true", "false" };

        // A boolean parameter also takes these common words in any case, passed on lowercased to
        // the parameter's own parser.
        if (nameIndex >= 0)
            normalised = parameter.getValueForText(names[nameIndex]);
        else if (parameter.isBoolean() && booleanWords.contains(typed, true))
            normalised = parameter.getValueForText(typed.toLowerCase());
        else
            return false;
    }

    // A custom text-to-value function could return a non-finite value, which is refused here.
    if (! std::isfinite(normalised))
        return false;

    // Clamping first keeps the conversion inside the range's domain.
    value = toHostValue(*slot, juce::jlimit(0.0f, 1.0f, normalised));
    return std::isfinite(value);
}

void ClapPluginInstance::flush(const clap_input_events_t* in, const clap_output_events_t* out)
{
    // A queue lacking its size or get function counts as empty.
    const auto eventCount = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0u;

    for (uint32_t i = 0; i < eventCount; ++i)
        if (const auto* event = in->get(in, i))
            applyHostEvent(*event);

    // Incoming events are applied before the outgoing queue is drained.
    pushQueuedEvents(out);
}

void ClapPluginInstance::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    // Changes made by the host itself and indices outside the table are not reported.
    if (hostWriters.isCurrentThreadMarked() || index < 0 || index >= (int) parametersInOrder.size())
        return;

    const auto& slot = parametersInOrder[(size_t) index];
    // The value is converted to host units now, at the time of the change.
    outgoingEvents.push({ ParameterEvent::Kind::value, slot.id, toHostValue(slot, newValue) });
    requestFlushFromHost();
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (hostWriters.isCurrentThreadMarked() || index < 0 || index >= (int) parametersInOrder.size())
        return;

    // Gesture events carry no value, so 0.0 only fills the field.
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
    // Only program changes and changed parameter info lead to a value rescan.
    if (hostWriters.isCurrentThreadMarked() || ! (details.programChanged || details.parameterInfoChanged))
        return;

    // May come from any thread; the host hears of it on its main thread.
    rescanValuesPending = true;

    // The host answers request_callback by calling on_main_thread, where onMainThread clears
    // rescanValuesPending and asks the host to rescan values.
    if (host.request_callback != nullptr)
        host.request_callback(&host);
}

// The lambdas fill clap_plugin_params_t in its field order: count, get_info, get_value,
// value_to_text, text_to_value, flush; null output pointers make the query fail.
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

}  // namespace quenor::clap
