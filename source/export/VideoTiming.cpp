// The frame rate of the page's video as its MP4 container states it: the
// encoder's own stream may say otherwise, and the mux writes this one into it.
#include "ExportTools.h"

#include <numeric>

namespace prismel
{
namespace
{
// Larger than any index box of a recording; a box claiming more is no MP4 of ours.
constexpr juce::int64 kMaxIndexBoxBytes = 64 << 20;

// Packs four letters big-endian, the way u32 reads a box type, so fourCC ("moov") compares equal
// to a moov header.
constexpr juce::uint32 fourCC (const char (&s)[5])
{
    return (juce::uint32) (juce::uint8) s[0] << 24 | (juce::uint32) (juce::uint8) s[1] << 16
           | (juce::uint32) (juce::uint8) s[2] << 8 | (juce::uint32) (juce::uint8) s[3];
}

// A box's payload in memory; every read is checked against its end.
struct Bytes
{
    const juce::uint8* data = nullptr;
    size_t size = 0;

    // Checks offset first so that size - offset cannot wrap; with size 10, offset 8 and n 4 it
    // compares 4 <= 2 and fails, and offset + n is never computed.
    bool has (size_t offset, size_t n) const { return offset <= size && n <= size - offset; }

    juce::uint32 u32 (size_t offset) const
    {
        if (! has (offset, 4))
            return 0;
        const auto* p = data + offset;
        return (juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | (juce::uint32) p[3];
    }

    // The payload of each child box, in order; stops at a malformed one.
    template <typename Fn>
    void forEachChild (Fn&& fn) const
    {
        size_t pos = 0;
        while (has (pos, 8))
        {
            // A size of 1 means a 64-bit size follows the type, giving a 16-byte header; 0 means
            // the box runs to the end of its parent.
            auto boxSize = (juce::uint64) u32 (pos);
            const auto type = u32 (pos + 4);
            size_t header = 8;

            if (boxSize == 1)
            {
                if (! has (pos, 16))
                    return;
                boxSize = (juce::uint64) u32 (pos + 8) << 32 | u32 (pos + 12);
                header = 16;
            }
            else if (boxSize == 0)
            {
                boxSize = size - pos;
            }

            if (boxSize < header || boxSize > size - pos)
                return;

            fn (type, Bytes { data + pos + header, (size_t) boxSize - header });
            pos += (size_t) boxSize;
        }
    }

    // A missing child gives an empty Bytes whose reads all return 0, so chains like mdia.child
    // (...).child (...) need no checks between steps.
    Bytes child (juce::uint32 wanted) const
    {
        Bytes found;
        bool seen = false;
        forEachChild ([&] (juce::uint32 type, Bytes payload) {
            if (! seen && type == wanted)
            {
                found = payload;
                seen = true;
            }
        });
        return found;
    }
};

struct VideoTrack
{
    juce::uint32 id = 0;
    juce::uint32 timescale = 0;
    juce::uint32 defaultDuration = 0; // from the movie's fragment defaults
    juce::uint32 shortest = 0;        // the shortest sample duration seen, 0 for none
    bool found = false;

    // Keeps the smallest nonzero duration, so longer durations leave the rate computed from it
    // unchanged.
    void see (juce::uint32 duration)
    {
        if (duration > 0 && (shortest == 0 || duration < shortest))
            shortest = duration;
    }
};

// The first video track of the movie box, which is the stream that the mux copies.
void readMovie (Bytes moov, VideoTrack& track)
{
    moov.forEachChild ([&] (juce::uint32 type, Bytes trak) {
        if (type != fourCC ("trak") || track.found)
            return;

        const auto mdia = trak.child (fourCC ("mdia"));
        // The handler type sits at offset 8 of hdlr, after version and flags and the pre_defined
        // field.
        if (mdia.child (fourCC ("hdlr")).u32 (8) != fourCC ("vide"))
            return;

        // Only H.264 gets its stream timing rewritten.
        const auto stbl = mdia.child (fourCC ("minf")).child (fourCC ("stbl"));
        // stsd holds version and flags, then an entry count, then the first sample entry, whose
        // size is at 8 and whose format is at 12.
        const auto format = stbl.child (fourCC ("stsd")).u32 (12);
        if (format != fourCC ("avc1") && format != fourCC ("avc3"))
            return;

        const auto tkhd = trak.child (fourCC ("tkhd"));
        const auto mdhd = mdia.child (fourCC ("mdhd"));
        // Version 1 headers hold 64-bit times, which moves track_ID in tkhd and timescale in mdhd
        // from offset 12 to 20.
        const bool longTkhd = tkhd.has (0, 1) && tkhd.data[0] == 1;
        const bool longMdhd = mdhd.has (0, 1) && mdhd.data[0] == 1;

        track.found = true;
        track.id = tkhd.u32 (longTkhd ? 20 : 12);
        track.timescale = mdhd.u32 (longMdhd ? 20 : 12);

        // A file that is not fragmented lists its durations here.
        const auto stts = stbl.child (fourCC ("stts"));
        const auto entries = stts.u32 (4);
        // Each stts entry is a sample count at 8 + 8i and a delta at 12 + 8i; the loop stops early
        // when the claimed count runs past the box.
        for (juce::uint32 i = 0; i < entries && stts.has (8 + (size_t) i * 8, 8); ++i)
            if (stts.u32 (8 + (size_t) i * 8) > 0)
                track.see (stts.u32 (12 + (size_t) i * 8));
    });

    // This runs after every trak has been seen, so track.id is known wherever mvex sits inside
    // moov.
    moov.child (fourCC ("mvex")).forEachChild ([&] (juce::uint32 type, Bytes trex) {
        // The trex default duration at offset 12 is kept only for the chosen track; fragments that
        // give no duration fall back on it.
        if (type == fourCC ("trex") && track.found && trex.u32 (4) == track.id)
            track.defaultDuration = trex.u32 (12);
    });
}

void readFragment (Bytes moof, VideoTrack& track)
{
    moof.forEachChild ([&] (juce::uint32 type, Bytes traf) {
        if (type != fourCC ("traf"))
            return;

        const auto tfhd = traf.child (fourCC ("tfhd"));
        if (! tfhd.has (0, 8) || tfhd.u32 (4) != track.id)
            return;

        // Flag 0x08 puts a default duration after the optional base data offset (0x01, 8 bytes)
        // and sample description index (0x02, 4 bytes); flags 0x0A place it at 12.
        const auto tfhdFlags = tfhd.u32 (0) & 0xffffff;
        auto duration = track.defaultDuration;
        if ((tfhdFlags & 0x08) != 0)
            duration = tfhd.u32 (8u + ((tfhdFlags & 0x01) != 0 ? 8u : 0u) + ((tfhdFlags & 0x02) != 0 ? 4u : 0u));

        traf.forEachChild ([&] (juce::uint32 runType, Bytes trun) {
            if (runType != fourCC ("trun"))
                return;

            const auto flags = trun.u32 (0) & 0xffffff;
            const auto count = trun.u32 (4);
            if (count == 0)
                return;

            // Without per-sample durations (0x100), every sample of the run has the fragment's
            // duration, so a single look is enough.
            if ((flags & 0x100) == 0)
            {
                track.see (duration);
                return;
            }

            // Rows start after the count, an optional data offset (0x01) and first-sample flags
            // (0x04), and hold 4 bytes for each of 0x100 to 0x800 that is set, with the duration
            // first; flags 0x301 start at 12 with a step of 8.
            size_t pos = 8u + ((flags & 0x01) != 0 ? 4u : 0u) + ((flags & 0x04) != 0 ? 4u : 0u);
            size_t step = 0;
            for (const auto field : { 0x100u, 0x200u, 0x400u, 0x800u })
                step += (flags & field) != 0 ? 4u : 0u;

            for (juce::uint32 i = 0; i < count && trun.has (pos, 4); ++i, pos += step)
                track.see (trun.u32 (pos));
        });
    });
}

// A header claiming more than the cap or a short read fails the box instead of allocating or
// parsing it.
bool readBox (juce::FileInputStream& in, juce::int64 size, juce::MemoryBlock& into)
{
    if (size < 0 || size > kMaxIndexBoxBytes)
        return false;
    into.setSize ((size_t) size);
    return in.read (into.getData(), (int) size) == (int) size;
}
} // namespace

std::optional<FrameRate> mp4VideoFrameRate (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    VideoTrack track;
    juce::MemoryBlock box;
    const auto total = in.getTotalLength();

    // The top level is walked by its headers, so the media data is never read.
    while (total - in.getPosition() >= 8)
    {
        const auto start = in.getPosition();
        auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();
        const auto type = (juce::uint32) in.readIntBigEndian();
        if (size == 1)
            size = in.readInt64BigEndian();
        else if (size == 0)
            size = total - start;

        const auto header = in.getPosition() - start;
        if (size < header || size > total - start)
            break;

        // A moof is read only after moov has found an H.264 track, because its fragments are
        // matched by that track's ID and default.
        if (type == fourCC ("moov") || (type == fourCC ("moof") && track.found))
        {
            if (! readBox (in, size - header, box))
                break;

            const Bytes payload { static_cast<const juce::uint8*> (box.getData()), box.getSize() };
            if (type == fourCC ("moov"))
                readMovie (payload, track);
            else
                readFragment (payload, track);
        }

        // Seeking to the box's end skips mdat and any unwanted box without reading it.
        if (! in.setPosition (start + size))
            break;
    }

    // No track, no timescale or no nonzero duration gives no rate instead of a division by zero.
    if (! track.found || track.timescale == 0 || track.shortest == 0)
        return std::nullopt;

    // The shortest duration is one frame in timescale units, so the rate is timescale over it,
    // reduced: 15360 and 512 have gcd 512 and give {30, 1}.
    const auto common = std::gcd (track.timescale, track.shortest);
    return FrameRate { track.timescale / common, track.shortest / common };
}
} // namespace prismel
