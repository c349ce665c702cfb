#include "StateLimits.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace prismel
{
namespace
{
bool isSpace (unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters JUCE's XML parser takes into a name, ASCII only: a name
// with any other character is refused rather than guessed at.
bool isNameChar (unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

int digitValue (unsigned char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Surrogates pass: JUCE's strings carry them, and its writer writes them back
// as references, so a text holding one reads back the same.
bool isValidUtf8 (const unsigned char* t, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const auto c = t[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // the second byte's range
        if (c >= 0xc2 && c <= 0xdf)
            length = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            length = 3;
            low = c == 0xe0 ? 0xa0 : 0x80;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            length = 4;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (n - i < length || t[i + 1] < low || t[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if (t[i + k] < 0x80 || t[i + k] > 0xbf)
                return false;
        i += length;
    }
    return true;
}

// Walks the text as JUCE's parser would, counting what the limits bound. Where
// the parser would accept something odd (a name after a gap, a comment inside
// a tag, an unquoted value, a reference without its semicolon) the scan
// refuses, so it can never lose step with the parser and undercount.
class Scanner
{
public:
    Scanner (const unsigned char* text, size_t numBytes) : p (text), end (text + numBytes) {}

    bool run()
    {
        if (! skipProlog() || ! at ("<"))
            return false;

        for (;;)
        {
            bool opened = false;
            if (! startTag (opened))
                return false;

            if (opened && ++depth > StateLimits::maxDepth)
                return false;
            if (depth == 0)
                return true; // an empty root

            bool rootClosed = false;
            if (! content (rootClosed))
                return false;
            if (rootClosed)
                return true;
        }
    }

private:
    const unsigned char* p;
    const unsigned char* const end;
    int depth = 0, elements = 0, attributes = 0, references = 0;

    bool at (const char* s) const
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    bool atIgnoringCase (const char* s) const
    {
        const auto n = std::strlen (s);
        if ((size_t) (end - p) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != (unsigned char) s[i])
                return false;
        return true;
    }

    bool skipPast (const char* s)
    {
        const auto n = std::strlen (s);
        for (auto* q = p; (size_t) (end - q) >= n; ++q)
        {
            if (std::memcmp (q, s, n) == 0)
            {
                p = q + n;
                return true;
            }
        }
        return false;
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool name()
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return p != start;
    }

    // Comments and processing instructions (the XML declaration among them) may
    // come before the root; a DOCTYPE or any other declaration may not.
    bool skipProlog()
    {
        for (;;)
        {
            skipSpace();
            if (at ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else if (at ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else
                return true;
        }
    }

    // At '<': the name and the attributes, up to "/>" or ">".
    bool startTag (bool& opened)
    {
        ++p;
        if (! name() || ++elements > StateLimits::maxElements)
            return false;

        for (;;)
        {
            skipSpace();
            if (at ("/>"))
            {
                p += 2;
                return true;
            }
            if (at (">"))
            {
                ++p;
                opened = true;
                return true;
            }
            if (! name())
                return false;
            skipSpace();
            if (! at ("="))
                return false;
            ++p;
            skipSpace();
            if (! at ("\"") && ! at ("'"))
                return false;
            if (++attributes > StateLimits::maxAttributes)
                return false;

            const auto quote = *p++;
            for (;;)
            {
                if (p >= end)
                    return false;
                if (*p == quote)
                {
                    ++p;
                    break;
                }
                if (*p == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                    ++p;
            }
        }
    }

    // Inside an open element: text, comments and closing tags, up to the next
    // child's start tag, or until the root is closed.
    bool content (bool& rootClosed)
    {
        for (;;)
        {
            if (p >= end)
                return false;

            if (*p != '<')
            {
                if (++elements > StateLimits::maxElements)
                    return false;
                while (p < end && *p != '<')
                {
                    if (*p == '&')
                    {
                        if (! reference())
                            return false;
                    }
                    else
                        ++p;
                }
                continue;
            }

            if (at ("</"))
            {
                // The parser closes the open element at any closing tag, whatever its name.
                if (! skipPast (">"))
                    return false;
                if (--depth == 0)
                {
                    rootClosed = true;
                    return true;
                }
            }
            else if (at ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (at ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>") || ++elements > StateLimits::maxElements)
                    return false;
            }
            else if (at ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else if (at ("<!"))
                return false;
            else
                return true; // a child's start tag
        }
    }

    // At '&': one of the five predefined references or a character reference
    // to a character other than 0. Named entities would need a DTD.
    bool reference()
    {
        ++p;
        if (++references > StateLimits::maxReferences)
            return false;

        if (at ("#"))
        {
            ++p;
            const bool hex = at ("x") || at ("X");
            if (hex)
                ++p;

            std::uint32_t value = 0;
            int digits = 0;
            while (p < end && *p != ';')
            {
                const int d = digitValue (*p, hex);
                if (d < 0 || ++digits > 8)
                    return false;
                value = value * (hex ? 16u : 10u) + (std::uint32_t) d;
                if (value > 0x10ffff)
                    return false;
                ++p;
            }
            if (p >= end || digits == 0 || value == 0)
                return false;
            ++p;
            return true;
        }

        for (const char* entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (atIgnoringCase (entity))
            {
                p += std::strlen (entity);
                return true;
            }
        }
        return false;
    }
};
// The XML text of a block, after its header.
bool stateTextWithinLimits (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes > (size_t) StateLimits::maxBlockBytes)
        return false;

    // JUCE reads the text only up to its first zero byte.
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes, 0, numBytes));
    const auto length = zero != nullptr ? (size_t) (zero - bytes) : numBytes;

    return isValidUtf8 (bytes, length) && Scanner (bytes, length).run();
}
} // namespace

bool stateBlockWithinLimits (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > StateLimits::maxBlockBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return false;

    const auto length = (std::int32_t) ((std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8)
                                        | ((std::uint32_t) bytes[6] << 16) | ((std::uint32_t) bytes[7] << 24));
    if (length <= 0)
        return false;

    const auto available = (size_t) sizeInBytes - 8;
    return stateTextWithinLimits (reinterpret_cast<const char*> (bytes + 8),
                                  (size_t) length < available ? (size_t) length : available);
}

} // namespace prismel
