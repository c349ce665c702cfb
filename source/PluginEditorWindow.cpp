// The standalone program's window: the editor takes away the wrapper's title
// bar and draws the corner grip that resizes it, and the page moves,
// maximises and closes the window itself.
#include "PluginEditor.h"

namespace
{
constexpr int kStandaloneInset = 6;

// The grip's lines, each from the right edge to the bottom one, this far
// from the corner.
constexpr float kGripLines[] = { 4.0f, 8.0f, 12.0f };
// A square round the longest line: the grip's hit area is its corner's
// triangle (ResizableCornerComponent::hitTest), the lines and a little more.
constexpr int kGripSize = 16;

// Takes a press on the grip's lines (the editor draws them) and resizes the
// window from its corner, as the window's own border does, which is 4 px wide
// and short of the lines. JUCE hands the press to the window manager where
// there is one.
class CornerGrip final : public juce::ResizableCornerComponent
{
public:
    explicit CornerGrip (juce::ResizableWindow& window)
        : juce::ResizableCornerComponent (&window, window.getConstrainer())
    {
        setSize (kGripSize, kGripSize);
    }

    void paint (juce::Graphics&) override {}
};
} // namespace

void PrismelAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (browserInset < 1)
        return;

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x2e)));
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    for (const float off : kGripLines)
        g.drawLine (w - 1.0f, h - off, w - off, h - 1.0f, 1.0f);
}

juce::DocumentWindow* PrismelAudioProcessorEditor::findStandaloneWindow() const
{
    if (! isStandalone)
        return nullptr;

    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (c))
            return window;

    return nullptr;
}

void PrismelAudioProcessorEditor::parentHierarchyChanged()
{
    if (! isStandalone || windowSetUpPosted)
        return;

    if (findStandaloneWindow() == nullptr)
        return;

    windowSetUpPosted = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this)] {
        if (safe != nullptr)
            safe->setUpStandaloneWindow();
    });
}

void PrismelAudioProcessorEditor::setUpStandaloneWindow()
{
    auto* window = findStandaloneWindow();
    if (window == nullptr)
        return;

    // The window gives up the title bar's height instead of passing it on to
    // the editor, which would store it and start taller every time.
    auto* content = window->getContentComponent();
    const auto contentBounds = content != nullptr ? content->getBounds() : juce::Rectangle<int>();

    window->setUsingNativeTitleBar (false);
    window->setTitleBarHeight (0);

    if (content != nullptr)
        window->setContentComponentSize (contentBounds.getWidth(), contentBounds.getHeight());
    window->setBackgroundColour (juce::Colours::black);
    window->setResizable (true, false);

    setResizable (true, false);
    browserInset = kStandaloneInset;
    // behind the page, so that only the border round it is the grip's
    grip = std::make_unique<CornerGrip> (*window);
    addAndMakeVisible (*grip, 0);
    resized();
    repaint();
}

void PrismelAudioProcessorEditor::closeStandaloneWindow()
{
    if (auto* window = findStandaloneWindow())
        window->closeButtonPressed();
}

void PrismelAudioProcessorEditor::handleWindowCanDrag (const Args&, Completion completion)
{
    completion (findStandaloneWindow() != nullptr);
}

void PrismelAudioProcessorEditor::handleWindowDragStart (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
    {
        dragStart = window->getBounds().getTopLeft();
        dragging = true;
    }
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowDragTo (const Args& args, Completion completion)
{
    auto* window = (dragging && args.size() >= 2) ? findStandaloneWindow() : nullptr;

    if (window != nullptr)
    {
        auto x = dragStart.x + static_cast<int> (args[0]);
        auto y = dragStart.y + static_cast<int> (args[1]);

        const auto area = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);

        if (area.getWidth() > 0 && area.getHeight() > 0)
        {
            const auto w = window->getWidth();
            const auto left = area.getX() - w + 120;
            const auto right = area.getRight() - 120;
            const auto top = area.getY();
            const auto bottom = area.getBottom() - 60;

            if (x < left) x = left;
            else if (x > right) x = right;

            if (y < top) y = top;
            else if (y > bottom) y = bottom;
        }

        window->setBounds (x, y, window->getWidth(), window->getHeight());
    }

    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowDragEnd (const Args&, Completion completion)
{
    dragging = false;
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowToggleMax (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
        window->setFullScreen (! window->isFullScreen());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowClose (const Args&, Completion completion)
{
    completion (juce::var());
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this)] {
        if (safe != nullptr)
            safe->closeStandaloneWindow();
    });
}

void PrismelAudioProcessorEditor::handleWindowOptions (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
    {
        for (auto* child : window->getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                button->triggerClick();
                break;
            }
        }
    }
    completion (juce::var());
}
