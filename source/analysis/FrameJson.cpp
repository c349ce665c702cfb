#include "FrameJson.h"

namespace prismel
{

juce::String frameToJSON (const Frame&, int, int, int, bool)
{
    return "{}";
}

} // namespace prismel
