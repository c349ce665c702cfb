/*
 * Picks an unused base name for a new recording from the current minute, and returns the export
 * folder, creating it if needed.
 */
#include "Recorder.h"
#include "ExportTools.h"

namespace prismel
{
namespace
{
// A candidate is taken if a file exists for any of the given extensions, or for the candidate
// followed by -final.mp4.
bool isTaken (const juce::File& folder, const juce::String& candidate, const juce::StringArray& extensions)
{
    for (const auto& ext : extensions)
        if (folder.getChildFile (candidate + ext).exists() || folder.getChildFile (candidate + "-final.mp4").exists())
            return true;

    return false;
}
} // namespace

juce::String prismelStamp (const juce::File& folder, const juce::StringArray& extensions,
                           juce::Time now, juce::Random& random)
{
    // JUCE months start at zero, hence + 1.
    const auto base = juce::String::formatted ("PRISMEL-%04d-%02d-%02d-%02d%02d",
                                               now.getYear(), now.getMonth() + 1, now.getDayOfMonth(),
                                               now.getHours(), now.getMinutes());

    // Tries the bare stamp first, then the stamp followed by -2 up to -9999.
    for (int n = 1; n <= 9999; ++n)
    {
        const auto candidate = n == 1 ? base : base + "-" + juce::String (n);
        if (! isTaken (folder, candidate, extensions))
            return candidate;
    }

    // A drawn name that exists is drawn again: a new recording or still must
    // never replace or extend an existing file.
    constexpr int kRandomBound = 99999;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // nextInt draws from 0 to 99998.
        const auto candidate = base + "-" + juce::String (random.nextInt (kRandomBound));
        if (! isTaken (folder, candidate, extensions))
            return candidate;
    }

    // Walks every value from 0 to 99998 once, starting at a random one and wrapping by the modulo.
    const auto start = random.nextInt (kRandomBound);
    for (int i = 0; i < kRandomBound; ++i)
    {
        const auto candidate = base + "-" + juce::String ((start + i) % kRandomBound);
        if (! isTaken (folder, candidate, extensions))
            return candidate;
    }

    // An empty name means every candidate is taken.
    return {};
}

juce::String prismelStamp (const juce::File& folder, const juce::StringArray& extensions)
{
    return prismelStamp (folder, extensions, juce::Time::getCurrentTime(), juce::Random::getSystemRandom());
}
} // namespace prismel

juce::File prismel::Recorder::exportDir() const
{
    auto videos = juce::File::getSpecialLocation (juce::File::userMoviesDirectory);

    // Falls back to a Movies folder in the home directory when the movies location is not a
    // directory.
    if (! videos.isDirectory())
        videos = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Movies");

    const auto folder = videos.getChildFile ("PRISMEL");

    // A failure shows when something is opened in it.
    if (! folder.isDirectory())
        (void) folder.createDirectory();

    return folder;
}
