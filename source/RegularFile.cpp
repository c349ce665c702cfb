/*
 * Reads a whole file into memory only when it is a regular file of at most maxBytes, returning
 * nothing otherwise. On Windows the file is checked by name and then read through JUCE streams.
 * Elsewhere the checks and the read go through one descriptor, and the buffer grows as bytes
 * arrive.
 */
#include "RegularFile.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace prismel
{
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& f, juce::int64 maxBytes)
{
#if JUCE_WINDOWS
    if (! f.existsAsFile() || f.getSize() > maxBytes)
        return std::nullopt;

    juce::FileInputStream in (f);
    if (! in.openedOk())
        return std::nullopt;

    juce::MemoryOutputStream data;
    // Up to maxBytes + 1 bytes are read, so a file that grew past the limit after the size check
    // yields too many bytes and is refused.
    if (data.writeFromInputStream (in, maxBytes + 1) > maxBytes)
        return std::nullopt;

    return data.getMemoryBlock();
#else
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    struct stat st
    {
    };
    std::optional<juce::MemoryBlock> result;

    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size <= maxBytes)
    {
        // Read to the end, up to one byte past the limit, which tells a file
        // that grew since.
        const auto limit = (size_t) maxBytes + 1;
        // One byte beyond the stated size lets an unchanged file end with a read of 0. A 100-byte
        // file gets a 101-byte block: the first read returns 100, the second returns 0.
        juce::MemoryBlock data (juce::jmin (limit, (size_t) st.st_size + 1));
        size_t got = 0;
        bool failed = false;

        for (;;)
        {
            if (got == data.getSize())
            {
                if (got >= limit)
                    break;
                // Doubling stops at limit. Once got reaches limit, the loop ends and the check
                // below refuses the file.
                data.setSize (juce::jmin (limit, got * 2));
            }

            const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
            if (n > 0)
                got += (size_t) n;
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                failed = true;
                break;
            }
        }

        // The block is cut to the bytes actually read, since it may have been larger.
        if (! failed && got <= (size_t) maxBytes)
        {
            data.setSize (got);
            result = std::move (data);
        }
    }

    ::close (fd);
    return result;
#endif
}
} // namespace prismel
