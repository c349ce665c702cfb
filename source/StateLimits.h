#pragma once

namespace prismel
{

// What a plug-in state block may hold before any XML parser sees it. A real
// state is the root, its three attributes and 13 parameters: about 1.5 kB with
// the longest page state the page writes (some 300 characters). The limits
// leave a wide margin over that while keeping JUCE's parser, which recurses
// once per level and appends an attribute value char by char at each
// reference, well inside a few milliseconds.
struct StateLimits
{
    static constexpr int maxBlockBytes = 64 * 1024; // the whole block, header included
    static constexpr int maxDepth = 16;             // element nesting; a real state has 2
    static constexpr int maxElements = 256;         // elements and text runs; a real state has 14
    static constexpr int maxAttributes = 512;       // a real state has 29
    static constexpr int maxReferences = 8192;      // "&amp;", "&#233;" and the like
    static constexpr int maxPageStateChars = 4096;  // the page's own state text, in characters
};

// True when the bytes are a state block (JUCE's magic, length and XML text) whose
// text keeps within StateLimits and uses only what XML states need: no DOCTYPE
// or other declarations, only the five predefined and numeric references, and
// valid UTF-8. One pass over the bytes.
bool stateBlockWithinLimits (const void* data, int sizeInBytes);

} // namespace prismel
