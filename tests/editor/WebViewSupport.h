#pragma once
// The real editor with the real WebKitGTK web view, showing a small page of
// the tests' own, driven from C++ through evaluateJavascript.

#include "NativeWindows.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <functional>
#include <memory>

namespace juce::detail
{
// JUCE's own step of the message loop; the plug-in is built without modal
// loops, so runDispatchLoopUntil is not there.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace prismel::test
{
inline void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Pumps the message loop until the condition holds; false on timeout.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pumpFor (2);
    }
    return true;
}

inline juce::File fixture (const char* name)
{
    return juce::File (PRISMEL_TEST_FIXTURES).getChildFile (name);
}

// A temporary HOME, so presets and anything the web view keeps stay apart.
struct TemporaryHome
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("prismel-webview-home-" + juce::Uuid().toString(), {}, false);
    std::unique_ptr<ScopedEnv> env;

    TemporaryHome()
    {
        dir.createDirectory();
        env = std::make_unique<ScopedEnv> ("HOME", dir.getFullPathName().toRawUTF8());
    }
    ~TemporaryHome()
    {
        env.reset();
        dir.deleteRecursively();
    }
};

// Generous: WebKitGTK starts slowly on a loaded two-core machine.
constexpr int kPageTimeoutMs = 90000;
constexpr int kReplyTimeoutMs = 30000;

// Evaluates expr in the page and gives back its value through JSON, or
// nothing when the page did not answer.
inline std::optional<juce::var> evalIn (juce::WebBrowserComponent& view, const juce::String& expr,
                                        int timeoutMs = kReplyTimeoutMs)
{
    struct Reply
    {
        bool done = false;
        std::optional<juce::String> text;
    };
    auto reply = std::make_shared<Reply>();

    view.evaluateJavascript ("JSON.stringify((function(){ return " + expr + "; })())",
                             [reply] (juce::WebBrowserComponent::EvaluationResult r) {
                                 reply->done = true;
                                 if (const auto* e = r.getError())
                                     std::cerr << "page error: " << e->message << std::endl;
                                 if (const auto* v = r.getResult(); v != nullptr && v->isString())
                                     reply->text = v->toString();
                             });

    if (! pumpUntil ([&] { return reply->done; }, timeoutMs) || ! reply->text)
        return std::nullopt;
    // fromString: the value may be a bare string, number or boolean.
    return juce::JSON::fromString (*reply->text);
}

// Polls the page until expr is true.
inline bool waitForIn (juce::WebBrowserComponent& view, const juce::String& expr, int timeoutMs = kReplyTimeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto remaining = static_cast<int> (end - juce::Time::getMillisecondCounterHiRes());
        if (const auto v = evalIn (view, "!!(" + expr + ")", juce::jmax (1, remaining)); v && static_cast<bool> (*v))
            return true;
        pumpFor (20);
    }
    return false;
}

// The editor's claim on the keyboard after a click's call, and a little more.
constexpr int kClickFocusSettlesMs = 1500;

// Real input through the X server (xdotool's XTEST), while the message loop runs.
inline bool xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "/usr/bin/xdotool" };
    command.addArray (args);
    juce::ChildProcess p;
    if (! p.start (command, 0))
        return false;
    pumpUntil ([&] { return ! p.isRunning(); }, kReplyTimeoutMs);
    return ! p.isRunning() && p.getExitCode() == 0;
}

// As a user does it: a click on the page (which hands the keys to the editor
// through "hostFocus"), then the keys 2 and F5 on the keyboard.
inline void clickThePageThenPressKeys (juce::WebBrowserComponent& view)
{
    // The click lands on the page once the web view's own window covers the
    // browser; on a busy machine it may be placed well after the page loaded.
    const auto covered = [&] {
        auto* peer = view.getPeer();
        if (peer == nullptr)
            return false;
        const auto expected = peer->getComponent().getLocalArea (&view, view.getLocalBounds());
        const auto found = embeddedWindows (*peer);
        return found.size() == 1 && found[0].host == expected && found[0].client == expected.withZeroOrigin();
    };
    ASSERT_TRUE (pumpUntil (covered, kReplyTimeoutMs)) << "the web view's window never covered the browser";
    const auto centre = view.getScreenBounds().getCentre();
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
    ASSERT_TRUE (waitForIn (view, "prismelTest.focusCall && prismelTest.completions[prismelTest.focusCall]"));
    // The keys once the click's focus has settled: for a second after the call the
    // editor takes the keyboard back from the web view's own request of the
    // click, which a busy machine may pass on late.
    pumpFor (kClickFocusSettlesMs);
    ASSERT_TRUE (view.getParentComponent()->hasKeyboardFocus (false)) << "the web view kept the keyboard after the click";
    ASSERT_TRUE (xdotool ({ "key", "2" }));
    EXPECT_TRUE (waitForIn (view, "prismelTest.keys.some((k) => k.code == 'Digit2')")) << "2 did not arrive as prismel-key";
    ASSERT_TRUE (xdotool ({ "key", "F5" }));
    EXPECT_TRUE (waitForIn (view, "window.prismelTest && prismelTest.search == '?edition=lite&r=1'", kPageTimeoutMs))
        << "F5 did not reload the page";
}

class EditorHarness
{
public:
    explicit EditorHarness (PrismelAudioProcessor& p, const juce::File& ui = fixture ("webview-ui"))
        : proc (p), uiEnv ("PRISMEL_UI_DIR", ui.getFullPathName().toRawUTF8())
    {
        editor.reset (dynamic_cast<PrismelAudioProcessorEditor*> (proc.createEditor()));
    }

    ~EditorHarness()
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    }

    void show()
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
    }

    std::optional<juce::var> eval (const juce::String& expr, int timeoutMs = kReplyTimeoutMs)
    {
        return evalIn (*editor->getWebView(), expr, timeoutMs);
    }

    bool waitFor (const juce::String& expr, int timeoutMs = kReplyTimeoutMs)
    {
        return waitForIn (*editor->getWebView(), expr, timeoutMs);
    }

    bool waitForPage() { return waitFor ("window.prismelTest && window.prismelTest.ready", kPageTimeoutMs); }

    // Calls a native function from the page; returns the call's id.
    int call (const juce::String& name, const juce::String& paramsJson = "[]")
    {
        const auto id = eval ("prismelTest.call(" + name.quoted() + ", " + paramsJson + ")");
        return id ? static_cast<int> (*id) : -1;
    }

    // The completions of one call: an array, one entry per completion.
    juce::var completionsOf (int id)
    {
        return eval ("prismelTest.completions[" + juce::String (id) + "] || []").value_or (juce::var());
    }

    // Waits for the first completion of a call and returns its value.
    std::optional<juce::var> reply (int id, int timeoutMs = kReplyTimeoutMs)
    {
        if (! waitFor ("prismelTest.completions[" + juce::String (id) + "]", timeoutMs))
            return std::nullopt;
        return completionsOf (id)[0];
    }

    PrismelAudioProcessor& proc;
    ScopedEnv uiEnv;
    std::unique_ptr<PrismelAudioProcessorEditor> editor;
};
} // namespace prismel::test
