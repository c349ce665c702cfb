#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace prismel
{
// The page lives on disk, not in the binary; these find it and serve its files.

// The ui folder as the editor finds it at run time: PRISMEL_UI_DIR, then
// Resources/ui beside the running module, the program or the plug-in's
// library (or up to three folders above it, stopping at a bundle's Contents),
// then the development folder a build was given, if any.
juce::File findUiDir();

// The same search with its inputs given, so it can be tried on any folder.
juce::File findUiDirFrom (const juce::String& environmentValue,
                          const juce::File& moduleFile,
                          const juce::File& developmentDir);

// MIME type for an extension in lower case with its dot (".js").
juce::String mimeTypeForExtension (const juce::String& lowerCaseExtension);

// The hint page served when no ui folder was found at all.
const juce::String& builtInPage();

// Far above the page's largest file (its muxer, under a megabyte).
constexpr juce::int64 kMaxResourceBytes = 32 << 20;

// Answers one request of the web view's resource provider. uiDir empty means
// there is no ui folder. Never reads a file outside uiDir, and serves only
// regular files of at most kMaxResourceBytes.
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::File& uiDir,
                                                                  const juce::String& requestedPath);
// True for an http or https address: the only kind the page may have opened.
bool isWebAddress (const juce::String& text);

// Opens a web address in the desktop's browser; anything else is ignored.
// Returns whether a browser was asked to open it.
bool openWebAddress (const juce::String& text);
} // namespace prismel
