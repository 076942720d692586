#pragma once

// Small helpers that several of ClapPluginInstance's files share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <juce_core/juce_core.h>

#include "clap/ClapAbi.h"

namespace quenor::clap
{

// Text into one of the host's fixed-size buffers, always terminated, cut short on a character boundary.
inline void copyText(char* destination, size_t capacity, const juce::String& text)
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

// An event of CLAP's core space, of this type and at least this large.
inline bool isCoreEvent(const clap_event_header_t& event, uint16_t type, size_t minimumSize)
{
    return event.space_id == CLAP_CORE_EVENT_SPACE_ID && event.type == type && event.size >= minimumSize;
}

}  // namespace quenor::clap
