#include "UiResources.h"
#include "RegularFile.h"

#if ! JUCE_WINDOWS
#include <climits>
#include <cstdlib>
#endif

#if JUCE_LINUX || JUCE_BSD
#include "ExecArguments.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
#endif

namespace prismel
{
namespace
{
#ifdef PRISMEL_DEV_UI_DIR
const char* const kDevelopmentUiDir = PRISMEL_DEV_UI_DIR;
#else
const char* const kDevelopmentUiDir = "";
#endif

juce::File fileFromSetting (const juce::String& value)
{
    const auto text = value.trim().unquoted();
    if (text.isEmpty())
        return {};

    // A relative setting is taken from the working folder, as a shell would.
    return juce::File::isAbsolutePath (text) ? juce::File (text)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

#if ! JUCE_WINDOWS
// The path with every symbolic link resolved, or nothing when it does not exist.
std::optional<juce::String> realPathOf (const juce::File& f)
{
    char buffer[PATH_MAX + 1] = {};
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) == nullptr)
        return std::nullopt;
    return juce::String::fromUTF8 (buffer);
}
#endif

// True only when f really lies inside root: lexically, and on systems with
// symbolic links also once every link on the way has been followed.
bool liesInside (const juce::File& f, const juce::File& root)
{
    if (! f.isAChildOf (root))
        return false;

#if JUCE_WINDOWS
    return true;
#else
    const auto realFile = realPathOf (f);
    const auto realRoot = realPathOf (root);
    if (! realFile || ! realRoot)
        return false;

    return juce::File (*realFile).isAChildOf (juce::File (*realRoot));
#endif
}
} // namespace

juce::File findUiDirFrom (const juce::String& environmentValue,
                          const juce::File& moduleFile,
                          const juce::File& developmentDir)
{
    if (const auto fromEnvironment = fileFromSetting (environmentValue);
        fromEnvironment != juce::File() && fromEnvironment.isDirectory())
        return fromEnvironment;

    auto dir = moduleFile.getParentDirectory();

    for (int i = 0; i < 4; ++i)
    {
        if (dir.getFullPathName().isEmpty() || ! dir.exists())
            break;

        const auto candidate = dir.getChildFile ("Resources").getChildFile ("ui");
        if (candidate.isDirectory())
            return candidate;

        if (dir.getFileName() == "Contents")
            break;

        const auto parent = dir.getParentDirectory();
        if (parent == dir)
            break;

        dir = parent;
    }

    if (developmentDir != juce::File() && developmentDir.isDirectory())
        return developmentDir;

    return {};
}

juce::File findUiDir()
{
    return findUiDirFrom (juce::SystemStats::getEnvironmentVariable ("PRISMEL_UI_DIR", {}),
                          juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                          fileFromSetting (kDevelopmentUiDir));
}

juce::String mimeTypeForExtension (const juce::String& ext)
{
    struct Entry
    {
        const char* extension;
        const char* mime;
    };
    static constexpr Entry table[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
    };

    for (const auto& entry : table)
        if (ext == entry.extension)
            return entry.mime;

    return "application/octet-stream";
}

const juce::String& builtInPage()
{
    static const juce::String page (
        "<html><body style='background:#060809;color:#c8d0d4;font:13px ui-monospace,monospace;padding:24px'>"
        "<b>PRISMEL</b><br><br>the ui/ resource tree was not found.<br>"
        "expected it at &lt;bundle&gt;/Contents/Resources/ui, or set $PRISMEL_UI_DIR.</body></html>");
    return page;
}

namespace
{
// Longer than any real file of the page: JUCE's path handling is slow on a
// very long path and recurses once per segment, so such a path is refused
// before it becomes a juce::File.
bool isOverLong (const juce::String& path)
{
    constexpr size_t maxBytes = 4096;
    constexpr int maxSegments = 64;

    if (path.getNumBytesAsUTF8() > maxBytes)
        return true;

    int segments = 1;
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '/' || *p == '\\')
            if (++segments > maxSegments)
                return true;

    return false;
}
} // namespace

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::File& uiDir,
                                                                  const juce::String& requestedPath)
{
    auto path = requestedPath.upToFirstOccurrenceOf ("?", false, false);

    if (path.startsWithChar ('/'))
        path = path.substring (1);

    if (path.isEmpty())
        path = "index.html";

    if (path.contains ("..") || isOverLong (path))
        return std::nullopt;

    const auto toResource = [] (const void* data, size_t size, const juce::String& mime) {
        juce::WebBrowserComponent::Resource resource;
        const auto* bytes = static_cast<const std::byte*> (data);
        resource.data.assign (bytes, bytes + size);
        resource.mimeType = mime;
        return resource;
    };

    if (uiDir == juce::File())
    {
        if (path != "index.html")
            return std::nullopt;

        const auto& page = builtInPage();
        return toResource (page.toRawUTF8(), page.getNumBytesAsUTF8(), "text/html");
    }

    const auto f = uiDir.getChildFile (path);

    if (! liesInside (f, uiDir))
        return std::nullopt;

    // Read without waiting: a FIFO or a device in the folder would hold the
    // message thread until someone wrote to it.
    const auto bytes = readRegularFile (f, kMaxResourceBytes);
    if (! bytes)
        return std::nullopt;

    return toResource (bytes->getData(), bytes->getSize(), mimeTypeForExtension (f.getFileExtension().toLowerCase()));
}

bool isWebAddress (const juce::String& text)
{
    const auto colon = text.indexOfChar (':');
    if (colon <= 0)
        return false;

    const auto scheme = text.substring (0, colon);
    return scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https");
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The program as the shell's PATH search finds it; empty when none does.
std::string findOnPath (const juce::String& name)
{
    if (name.containsChar ('/'))
        return name.toStdString();

    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
    {
        const auto candidate = juce::File::addTrailingSeparator (dir.isEmpty() ? juce::String (".") : dir) + name;
        if (juce::File (candidate).existsAsFile() && ::access (candidate.toRawUTF8(), X_OK) == 0)
            return candidate.toStdString();
    }

    return {};
}

// Starts a program that may run as long as it likes (an opener may wait for
// the browser) without leaving a child behind: a short-lived child starts it
// and exits at once, and is reaped here; the program itself is handed to the
// system's reaper. Between fork and exec only async-signal-safe calls run.
bool startDetached (const juce::StringArray& arguments)
{
    const auto program = findOnPath (arguments[0]);
    if (program.empty())
        return false;

    ExecArguments args (arguments);
    char* const* argv = args.argv();
    const auto openMax = (int) ::sysconf (_SC_OPEN_MAX);

    const auto child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        const auto opener = ::fork();
        if (opener == 0)
        {
            ::setsid();
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::signal (SIGPIPE, SIG_DFL);

            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
                for (int fd = 0; fd <= 2; ++fd)
                    ::dup2 (devNull, fd);

                    // Nothing of the host's but the standard streams: a pipe it left
                    // open without close-on-exec would stay open for as long as the
                    // program runs.
#ifdef SYS_close_range
            if (::syscall (SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
                for (int fd = 3; fd < openMax; ++fd)
                    ::close (fd);

            ::execve (program.c_str(), argv, environ);
            ::_exit (127);
        }
        ::_exit (opener > 0 ? 0 : 1);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace
#endif

bool openWebAddress (const juce::String& text)
{
    if (! isWebAddress (text))
        return false;

#if JUCE_LINUX || JUCE_BSD
    // JUCE's opener hands the address to /bin/sh inside plain quotes, where
    // "$(...)" or a quote would run as a command; the opener is given the
    // address as its single argument instead.
    return startDetached ({ "xdg-open", text });
#else
    return juce::URL (text).launchInDefaultBrowser();
#endif
}
} // namespace prismel
