#pragma once

#include <cstddef>

// Checks for text from outside (saved states, hosts) before JUCE reads it. JUCE's UTF-8 decoding
// trusts the bytes: a multi-byte sequence that is broken or cut short makes it read past the end of
// the text, so such text must be refused before any juce::String is made of it.
namespace quenor
{
// Well-formed UTF-8 up to the first zero byte or maxBytes, whichever comes first: no stray
// continuation byte, no lead byte outside C2..F4, every sequence complete and inside the limit.
bool isWholeUtf8(const char* text, std::size_t maxBytes) noexcept;

// Whether the text holds a number whose exponent has more than nine significant digits ("1e-9999999999").
// JUCE's number reader (juce::String::getDoubleValue, and every var or parameter text read through it)
// gathers the exponent in an int, which overflows on such a number: undefined, and in practice a wrong
// value. No float or double has an exponent beyond three digits, so nothing readable is lost.
bool hasOverlongExponent(const char* text, std::size_t maxBytes) noexcept;

// Whether JUCE's binary XML reader (AudioProcessor::getXmlFromBinary) may be given these bytes:
// false exactly when the text it would read (after the "VC2!" magic and the length, up to the
// block's end or the length, whichever is first) is not whole UTF-8 or holds markup that JUCE's
// reader mishandles and saved states never have ('&' other than a plain character reference, "<!",
// a processing instruction other than the XML declaration at the start), or when a null pointer
// comes with bytes; true for anything the reader refuses before it reads any text.
bool isSafeForJuceXmlReader(const void* data, int sizeInBytes) noexcept;
} // namespace quenor
