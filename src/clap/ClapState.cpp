#include "clap/ClapPluginInstance.h"

#include <cstdint>

#include "plugin/UntrustedText.h"

namespace quenor::clap
{

namespace
{
// A saved state larger than this is refused instead of read on without end.
constexpr uint64_t maximumStateBytes = 64u * 1024u * 1024u;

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
}  // namespace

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

const clap_plugin_state_t ClapPluginInstance::stateExtension {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && from(p)->saveState(*stream); },
    [](const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && from(p)->loadState(*stream); },
};

}  // namespace quenor::clap
