// The editor's side of the bridge: the page's events and native functions,
// each handed on to the processor.
#include "PluginEditor.h"

#include "UiResources.h"
#include "WindowEvents.h"

#if JucePlugin_Build_Standalone
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

namespace
{
const char* const kBadArgs = R"({"ok":false,"err":"bad args"})";
// The web view hands a page call over 32 MiB (and one nested too deeply) to
// its native without arguments (packaging/juce-patches, page calls too large
// or deep): the calls that carry the recording's data say so.
const char* const kNoDataArgs = R"({"ok":false,"err":"bad args: no data, or a call over the 32 MiB limit"})";

// The standalone program without an open audio device (none could be opened,
// or none is chosen): the page says so instead of waiting for sound.
bool standaloneHasNoAudioDevice()
{
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        return holder->deviceManager.getCurrentAudioDevice() == nullptr;
#endif
    return false;
}
} // namespace

void PrismelAudioProcessorEditor::handleOpenUrlEvent (const juce::var& payload)
{
    prismel::openWebAddress (payload.toString());
}

void PrismelAudioProcessorEditor::handleSetParamEvent (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return;

    const double value = object->getProperty ("v");
    const auto id = object->getProperty ("id").toString();
    proc.uiSetParam (id, value);
}

void PrismelAudioProcessorEditor::handleUiHelloEvent (const juce::var&)
{
    ++pageGeneration;

    // A new page cannot finish what the page before it recorded: that
    // recording is closed as it stands, its files kept, its capture disarmed.
    proc.abandonRecording();
    proc.pageSaidHello();
}

void PrismelAudioProcessorEditor::handleGetInit (const Args&, Completion completion)
{
    if (! isStandalone || ! standaloneHasNoAudioDevice())
    {
        completion (proc.initJSON());
        return;
    }

    auto init = juce::JSON::parse (proc.initJSON());
    if (auto* object = init.getDynamicObject())
        object->setProperty ("noAudioDevice", true);
    completion (juce::JSON::toString (init, true));
}

void PrismelAudioProcessorEditor::handleSetParam (const Args& args, Completion completion)
{
    if (args.size() >= 2)
        proc.uiSetParam (args[0].toString(), static_cast<double> (args[1]));
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleSaveState (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.setUiBlob (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleUiReady (const Args&, Completion completion)
{
    proc.pageIsReady();
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleHostFocus (const Args&, Completion completion)
{
    // The click that made this call also had the web view ask for the
    // keyboard; that request was sent first and must not win afterwards.
    juce::Component::SafePointer<PrismelAudioProcessorEditor> self (this);
    prismel::handleWindowEventsSentSoFar();
    if (self == nullptr)
        return; // closed meanwhile, its page with it
    const auto requestSeen = browser != nullptr && browser->hasKeyboardFocus (true);
    grabKeyboardFocus();
    // The web view's process may send that request only after this call, when
    // the machine is busy: the editor then takes the keyboard back once (timerCallback).
    keyboardClaimedUntilMs = juce::Time::getMillisecondCounterHiRes() + (requestSeen ? kKeyboardClaimMs : kUnseenRequestClaimMs);
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleSavePresetFile (const Args& args, Completion completion)
{
    // Whether the file was stored, so the page does not claim a save that
    // a full or unwritable folder refused.
    if (args.size() >= 2)
    {
        completion (proc.savePresetFile (args[0].toString(), args[1].toString()));
        return;
    }
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleListUserPresets (const Args&, Completion completion)
{
    completion (proc.listUserPresets());
}

void PrismelAudioProcessorEditor::handleLoadUserPreset (const Args& args, Completion completion)
{
    juce::String text;
    if (args.size() >= 1)
        text = proc.loadUserPreset (args[0].toString());
    completion (std::move (text));
}

void PrismelAudioProcessorEditor::handleDeletePresetFile (const Args& args, Completion completion)
{
    bool removed = false;
    if (args.size() >= 1)
        removed = proc.deletePresetFile (args[0].toString());
    completion (removed);
}

void PrismelAudioProcessorEditor::handleBeginGesture (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.beginGesture (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleEndGesture (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.endGesture (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleExportProbe (const Args&, Completion completion)
{
    completion (proc.exportProbe());
}

void PrismelAudioProcessorEditor::handleExportAppend (const Args& args, Completion completion)
{
    if (args.size() < 2)
    {
        completion (juce::String (kNoDataArgs));
        return;
    }
    completion (proc.exportAppend (args[0].toString(), args[1].toString()));
}

void PrismelAudioProcessorEditor::handleExportAudioStart (const Args& args, Completion completion)
{
    if (args.size() < 1)
    {
        completion (juce::String (kBadArgs));
        return;
    }
    completion (proc.exportAudioStart (args[0].toString()));
}

void PrismelAudioProcessorEditor::handleExportFinish (const Args&, Completion completion)
{
    // The mux may take minutes, so it runs off the message thread and the
    // reply follows when it is done. By then the editor may be gone, or the
    // page reloaded (by F5 or by itself) with promise numbers of its own:
    // neither gets it.
    proc.finishSessionAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this),
                              page = pageGeneration,
                              completion = std::move (completion)] (const juce::String& reply) {
        if (safe != nullptr && safe->browser != nullptr && safe->pageGeneration == page)
            completion (reply);
    });
}

void PrismelAudioProcessorEditor::handleExportStill (const Args& args, Completion completion)
{
    if (args.size() < 1)
    {
        completion (juce::String (kNoDataArgs));
        return;
    }
    completion (proc.exportStill (args[0].toString()));
}
