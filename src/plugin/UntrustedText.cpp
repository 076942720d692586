#include "plugin/UntrustedText.h"

#include <algorithm>
#include <cstdint>

namespace quenor
{
namespace
{
constexpr std::uint32_t binaryXmlMagic = 0x21324356; // "VC2!" read little-endian

std::uint32_t littleEndianWord(const std::uint8_t* bytes) noexcept
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
         | std::uint32_t(bytes[3]) << 24;
}

// A reference the reader decodes to one character and steps over exactly: "&amp;", "&quot;",
// "&apos;", "&lt;", "&gt;" (in any case, as it reads them), "&#" and 1-12 decimal digits, or "&#x"
// and 1-8 hexadecimal digits, each closed by ';'. Returns its length, 0 for anything else.
std::size_t lengthOfPlainReference(const char* text, std::size_t size) noexcept
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHexDigit = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };

    for (const char* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
    {
        std::size_t k = 0;
        while (name[k] != 0 && k < size && lower(text[k]) == name[k])
            ++k;
        if (name[k] == 0)
            return k;
    }

    if (size < 4 || text[1] != '#')
        return 0;
    const bool hex = text[2] == 'x' || text[2] == 'X';
    std::size_t k = hex ? 3 : 2;
    const std::size_t firstDigit = k;
    while (k < size && (hex ? isHexDigit(text[k]) : isDigit(text[k])))
        ++k;
    const std::size_t digits = k - firstDigit;
    if (digits == 0 || digits > (hex ? 8u : 12u) || k >= size || text[k] != ';')
        return 0;
    return k + 1;
}

// Markup the reader handles badly and a saved state never has. It steps past the end of the text
// after a reference cut short ("...&#x4"), reads past it after a malformed one ("&#x32{") among
// nested elements, expands entities that a document type declares, and loops for ever on a
// processing instruction inside an element when text follows it. So: every '&' begins a plain
// reference, no "<!" (document types, comments, CDATA) at all, and no processing instruction but
// the XML declaration at the start.
bool hasMarkupTheReaderMishandles(const char* text, std::size_t size) noexcept
{
    std::size_t i = 0;
    while (i < size && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13)))
        ++i;

    if (i + 1 < size && text[i] == '<' && text[i + 1] == '?')
    {
        i += 2;
        while (i + 1 < size && text[i] != 0 && ! (text[i] == '?' && text[i + 1] == '>'))
        {
            if (text[i] == '&' || (text[i] == '<' && (text[i + 1] == '?' || text[i + 1] == '!')))
                return true;
            ++i;
        }
        i += 2;
    }

    for (; i < size && text[i] != 0; ++i)
    {
        if (text[i] == '&')
        {
            const auto length = lengthOfPlainReference(text + i, size - i);
            if (length == 0)
                return true;
            i += length - 1;
        }
        else if (text[i] == '<' && (i + 1 >= size || text[i + 1] == '?' || text[i + 1] == '!'))
        {
            return true;
        }
    }
    return false;
}
} // namespace

bool isWholeUtf8(const char* characters, std::size_t size) noexcept
{
    if (characters == nullptr)
        return false;

    const auto* text = reinterpret_cast<const std::uint8_t*>(characters);
    std::size_t i = 0;
    while (i < size && text[i] != 0)
    {
        const std::uint8_t lead = text[i];
        std::size_t extra = 0;
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;

        if (extra > size - i - 1)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool hasOverlongExponent(const char* text, std::size_t maxBytes) noexcept
{
    if (text == nullptr)
        return false;

    constexpr std::size_t mostExponentDigits = 9;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    for (std::size_t i = 1; i < maxBytes && text[i] != 0; ++i)
    {
        if ((text[i] != 'e' && text[i] != 'E') || ! (isDigit(text[i - 1]) || text[i - 1] == '.'))
            continue;

        std::size_t k = i + 1;
        if (k < maxBytes && (text[k] == '+' || text[k] == '-'))
            ++k;
        while (k < maxBytes && text[k] == '0')
            ++k; // leading zeros do not count, as the reader skips them too
        std::size_t digits = 0;
        while (k < maxBytes && isDigit(text[k]))
        {
            ++digits;
            ++k;
        }
        if (digits > mostExponentDigits)
            return true;
    }
    return false;
}

bool isSafeForJuceXmlReader(const void* data, int sizeInBytes) noexcept
{
    if (sizeInBytes <= 8)
        return true; // the reader takes nothing this short
    if (data == nullptr)
        return false;

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (littleEndianWord(bytes) != binaryXmlMagic)
        return true;

    // The reader takes the length as a signed int and gives up on one that is not positive.
    const auto length = static_cast<std::int32_t>(littleEndianWord(bytes + 4));
    if (length <= 0)
        return true;

    const auto textSize = std::min<std::size_t>(static_cast<std::size_t>(sizeInBytes - 8), static_cast<std::size_t>(length));
    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    return isWholeUtf8(text, textSize) && ! hasMarkupTheReaderMishandles(text, textSize);
}
} // namespace quenor
