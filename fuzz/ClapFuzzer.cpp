// The CLAP plug-in as a host reaches it, through its real entry point and factory, fed what a host
// (or a damaged project) might hand over. The first byte of an input picks what is tried:
//
// 0: a saved state through a stream that hands the bytes over in chunks of random size, with short
//    reads, an early end, an error or a count larger than asked for. Input: [0][style][max chunk]
//    [chunk seed][state bytes...]. A refused load leaves every parameter as it was; a stream that
//    failed is always refused; an accepted load leaves every value finite and inside its range, and
//    the state saved after it loads into a second instance to the same values.
// 1: text-to-value of the rest of the input as typed text, for every parameter: a value it gives is
//    finite and inside the parameter's range, its text reads back, and a text cut to any buffer
//    size stays a terminated, whole UTF-8 string.
// 2: value-to-text of arbitrary doubles (and of unknown parameter ids).

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "clap/ClapAbi.h"

extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
constexpr const char* pluginId = "audio.quenornimbra.reverb";

[[noreturn]] void fail(const char* what, uint32_t parameterId = 0)
{
    std::fprintf(stderr, "CLAP contract broken: %s (parameter 0x%08x)\n", what, static_cast<unsigned>(parameterId));
    std::abort();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A host that offers no extensions: the plug-in must cope with the least a host may give.
const clap_host_t host {
    CLAP_VERSION_1_2_7, nullptr, "Quenor Nimbra fuzzer", "", "", "0",
    [](const clap_host_t*, const char*) -> const void* { return nullptr; },
    [](const clap_host_t*) {},
    [](const clap_host_t*) {},
    [](const clap_host_t*) {},
};

struct Plugin
{
    Plugin()
    {
        const auto* factory = static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin(factory, &host, pluginId);
        if (plugin == nullptr || ! plugin->init(plugin))
            fail("the plug-in could not be made");
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        if (params == nullptr || state == nullptr)
            fail("no params or state extension");

        for (uint32_t i = 0; i < params->count(plugin); ++i)
        {
            clap_param_info_t info {};
            if (! params->get_info(plugin, i, &info))
                fail("no info for a listed parameter", i);
            infos.push_back(info);
        }
    }

    std::vector<double> values() const
    {
        std::vector<double> result;
        for (const auto& info : infos)
        {
            double value = 0.0;
            if (! params->get_value(plugin, info.id, &value))
                fail("no value for a listed parameter", info.id);
            result.push_back(value);
        }
        return result;
    }

    std::vector<uint8_t> save() const
    {
        std::vector<uint8_t> bytes;
        const clap_ostream_t stream { &bytes, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                                         auto& out = *static_cast<std::vector<uint8_t>*>(s->ctx);
                                         const auto* b = static_cast<const uint8_t*>(buffer);
                                         out.insert(out.end(), b, b + size);
                                         return static_cast<int64_t>(size);
                                     } };
        if (! state->save(plugin, &stream))
            fail("saving the state failed");
        return bytes;
    }

    // Loads through a stream that hands everything over at once.
    bool load(const std::vector<uint8_t>& bytes) const
    {
        struct Reader
        {
            const std::vector<uint8_t>& bytes;
            size_t position = 0;
        } reader { bytes };
        const clap_istream_t stream { &reader, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                                         auto& r = *static_cast<Reader*>(s->ctx);
                                         const auto n = std::min<uint64_t>(size, r.bytes.size() - r.position);
                                         if (n > 0)
                                             std::memcpy(buffer, r.bytes.data() + r.position, n);
                                         r.position += n;
                                         return static_cast<int64_t>(n);
                                     } };
        return state->load(plugin, &stream);
    }

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    std::vector<clap_param_info_t> infos;
};

struct Bench
{
    Bench()
    {
        if (! clap_entry.init(""))
            fail("the entry refused to start");
        tested = new Plugin();
        mirror = new Plugin();

        // A known start for every input: the saved defaults with every parameter moved elsewhere.
        const auto defaults = tested->save();
        auto xml = juce::AudioProcessor::getXmlFromBinary(defaults.data(), static_cast<int>(defaults.size()));
        if (xml == nullptr)
            fail("the saved defaults are not binary XML");
        int moved = 0;
        for (auto* param : xml->getChildIterator())
        {
            // Hosts know a parameter by the 32-bit hash of its id string.
            uint32_t hash = 0;
            for (const auto c : param->getStringAttribute("id"))
                hash = hash * 31u + static_cast<uint32_t>(c);
            for (const auto& info : tested->infos)
                if (info.id == hash)
                {
                    const double t = std::fmod(0.13 + 0.07 * moved++, 1.0);
                    param->setAttribute("value", info.min_value + t * (info.max_value - info.min_value));
                }
        }
        if (moved != static_cast<int>(tested->infos.size()))
            fail("the saved defaults do not name every parameter");
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
        startingState.assign(static_cast<const uint8_t*>(block.getData()),
                             static_cast<const uint8_t*>(block.getData()) + block.getSize());
        if (! tested->load(startingState))
            fail("the starting state did not load");
    }

    // Never destroyed: the process ends with the fuzzer.
    Plugin* tested = nullptr;
    Plugin* mirror = nullptr;
    std::vector<uint8_t> startingState;
};

Bench& bench()
{
    static Bench* instance = new Bench();
    return *instance;
}

void checkValuesInRange(const Plugin& plugin, const std::vector<double>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (! std::isfinite(values[i]) || values[i] < plugin.infos[i].min_value || values[i] > plugin.infos[i].max_value)
            fail("value not finite or outside its range", plugin.infos[i].id);
}

// A stream that hands the payload over the way its style asks.
struct ChunkedReader
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint8_t style = 0;
    uint8_t maxChunk = 0;
    uint32_t random = 1;
    bool failed = false;

    uint32_t next()
    {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    }

    int64_t read(void* buffer, uint64_t capacity)
    {
        const uint32_t r = next();
        const uint32_t kind = r % 64;

        if ((style & 1) != 0 && kind == 0)
            return 0;  // the stream ends early
        if ((style & 2) != 0 && kind == 1)
        {
            failed = true;
            return -1;
        }
        if ((style & 4) != 0 && kind == 2)
        {
            failed = true;
            return static_cast<int64_t>(capacity + 1 + (r >> 8) % 64);  // more than there is room for
        }

        uint64_t n = capacity;
        if (maxChunk != 0)
            n = std::min<uint64_t>(n, (r >> 8) % (maxChunk + 1u));  // 0 reads as the end, as in CLAP
        n = std::min<uint64_t>(n, size - position);
        if (n > 0)
            std::memcpy(buffer, data + position, n);
        position += n;
        return static_cast<int64_t>(n);
    }
};

void fuzzStateLoad(const uint8_t* data, size_t size)
{
    auto& b = bench();
    auto& plugin = *b.tested;

    if (! plugin.load(b.startingState))
        fail("the starting state did not load");
    const auto before = plugin.values();

    ChunkedReader reader;
    if (size >= 3)
    {
        reader.style = data[0];
        reader.maxChunk = data[1];
        reader.random = 0x9E3779B9u ^ (static_cast<uint32_t>(data[2]) * 0x01000193u);
        data += 3;
        size -= 3;
    }
    reader.data = data;
    reader.size = size;

    const clap_istream_t stream { &reader, [](const clap_istream_t* s, void* buffer, uint64_t capacity) {
                                     return static_cast<ChunkedReader*>(s->ctx)->read(buffer, capacity);
                                 } };
    const bool loaded = plugin.state->load(plugin.plugin, &stream);
    const auto after = plugin.values();

    if (! loaded || reader.failed)
    {
        if (loaded)
            fail("a stream that failed was taken as a state");
        for (size_t i = 0; i < after.size(); ++i)
            if (! sameBits(after[i], before[i]))
                fail("a refused state changed a parameter", plugin.infos[i].id);
        return;
    }

    checkValuesInRange(plugin, after);

    const auto saved = plugin.save();
    if (! b.mirror->load(b.startingState) || ! b.mirror->load(saved))
        fail("a state the plug-in saved was refused");
    const auto reloaded = b.mirror->values();
    for (size_t i = 0; i < after.size(); ++i)
        if (! sameBits(reloaded[i], after[i]))
        {
            std::fprintf(stderr, "loaded %.17g, saved and loaded again %.17g\n", after[i], reloaded[i]);
            fail("the saved state does not load back to the same value", plugin.infos[i].id);
        }
}

// The value's text, cut to the capacity; it must be terminated inside the buffer and whole UTF-8.
void checkValueText(const Plugin& plugin, clap_id id, double value, uint32_t capacity, std::string* full)
{
    std::vector<char> buffer(capacity);
    const bool ok = plugin.params->value_to_text(plugin.plugin, id, value, buffer.data(), capacity);
    if (! ok)
    {
        if (std::isfinite(value) && capacity > 0 && full != nullptr)
            fail("no text for a finite value", id);
        return;
    }
    if (! std::isfinite(value))
        fail("a text for a non-finite value", id);
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), 0, capacity));
    if (end == nullptr)
        fail("value text not terminated inside the buffer", id);
    if (! juce::CharPointer_UTF8::isValidString(buffer.data(), static_cast<int>(end - buffer.data())))
        fail("value text cut inside a character", id);
    if (full != nullptr)
        *full = buffer.data();
}

void fuzzTextToValue(const uint8_t* data, size_t size)
{
    auto& plugin = *bench().tested;
    FuzzedDataProvider in(data, size);
    const auto capacity = in.ConsumeIntegralInRange<uint32_t>(0, 48);
    const std::string text = in.ConsumeRemainingBytesAsString();

    for (const auto& info : plugin.infos)
    {
        double value = 0.0;
        if (! plugin.params->text_to_value(plugin.plugin, info.id, text.c_str(), &value))
            continue;
        if (! std::isfinite(value) || value < info.min_value || value > info.max_value)
            fail("typed text gave a value not finite or outside the range", info.id);

        std::string shown;
        checkValueText(plugin, info.id, value, 256, &shown);
        double again = 0.0;
        if (! plugin.params->text_to_value(plugin.plugin, info.id, shown.c_str(), &again))
            fail("the text of a value does not read back", info.id);
        if (! std::isfinite(again) || again < info.min_value || again > info.max_value)
            fail("the text of a value reads back outside the range", info.id);

        checkValueText(plugin, info.id, value, capacity, nullptr);
    }

    double ignored = 0.0;
    if (plugin.params->text_to_value(plugin.plugin, 0x12345678u, text.c_str(), &ignored))
        fail("text taken for an unknown parameter", 0x12345678u);
}

void fuzzValueToText(const uint8_t* data, size_t size)
{
    auto& plugin = *bench().tested;
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0)
    {
        const auto capacity = in.ConsumeIntegralInRange<uint32_t>(0, 64);
        const double value = in.ConsumeBool() ? in.ConsumeFloatingPoint<double>() : [&] {
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }();
        const auto index = in.ConsumeIntegralInRange<size_t>(0, plugin.infos.size());
        const clap_id id = index < plugin.infos.size() ? plugin.infos[index].id : in.ConsumeIntegral<uint32_t>();
        if (index == plugin.infos.size())
        {
            bool known = false;
            for (const auto& info : plugin.infos)
                known = known || info.id == id;
            std::vector<char> buffer(capacity + 1u);
            if (! known && plugin.params->value_to_text(plugin.plugin, id, value, buffer.data(), capacity))
                fail("text given for an unknown parameter", id);
            continue;
        }
        checkValueText(plugin, id, value, capacity, nullptr);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3)
    {
        case 0: fuzzStateLoad(data + 1, size - 1); break;
        case 1: fuzzTextToValue(data + 1, size - 1); break;
        default: fuzzValueToText(data + 1, size - 1); break;
    }
    return 0;
}
