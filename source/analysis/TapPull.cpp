// Kept apart from Tap.cpp so the ring builds without the analysis (and JUCE).
#include "Analysis.h"
#include "Tap.h"

namespace prismel
{
void Tap::pull (Analysis& analysis) { pullInto (analysis); }
} // namespace prismel
