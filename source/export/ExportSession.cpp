#include "../PluginProcessor.h"

void PrismelAudioProcessor::exportPumpAudio() {}

PrismelAudioProcessor::ExportSession& PrismelAudioProcessor::ensureSession (const juce::String& id)
{
    if (session == nullptr)
    {
        session = std::make_unique<ExportSession>();
        session->name = id;
    }
    return *session;
}

juce::String PrismelAudioProcessor::exportAppend (const juce::String&, const juce::String&) { return "{}"; }
juce::String PrismelAudioProcessor::exportAudioStart (const juce::String&) { return "{}"; }

void PrismelAudioProcessor::shutdownExport()
{
    if (session != nullptr)
        finishSession (false);

    if (exportThread.isThreadRunning())
        exportThread.stopThread (2000);
}

juce::String PrismelAudioProcessor::finishSession (bool)
{
    exportArmed.store (false, std::memory_order_release);
    session.reset();
    return "{}";
}

juce::String PrismelAudioProcessor::exportFindFfmpeg() { return {}; }
juce::File PrismelAudioProcessor::exportDir() const { return {}; }
juce::String PrismelAudioProcessor::exportStill (const juce::String&) { return "{}"; }
juce::String PrismelAudioProcessor::exportProbe() { return "{}"; }
