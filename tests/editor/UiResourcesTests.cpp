/*
 * Tests how prismel's UI resource code maps request paths to files and mime types, using a
 * temporary folder tree built per test. It also tests that any path leaving the folder, or naming
 * a non-regular or oversized file, is refused, and that a built-in page is used when there is no
 * folder. The rest covers where the UI folder is searched for, and how web addresses are opened
 * through an xdg-open found on PATH. TempDir makes a uniquely named folder under the system temp
 * directory and removes it on destruction; UiTree fills it with a ui folder, a file outside it and
 * symbolic links. The opener tests put a shell script named xdg-open first on PATH and poll for a
 * log it writes, because the opener runs as a separate process.
 */
#include "UiResources.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct TempDir
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("prismel-ui-test-" + juce::Uuid().toString(), {}, false);
    TempDir() { dir.createDirectory(); }
    // Links are not followed while deleting, so a link's target is removed only through its own
    // path inside the tree.
    ~TempDir() { dir.deleteRecursively (false); }

    // Creates any missing parent folders and writes the text with \n line endings, so nested
    // relative paths such as "ui/app/main.js" work in one call.
    juce::File write (const juce::String& relative, const juce::String& text) const
    {
        auto f = dir.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text, false, false, "\n");
        return f;
    }
};

juce::String textOf (const juce::WebBrowserComponent::Resource& r)
{
    // The resource bytes are read as UTF-8, with their count passed, so no terminating zero is
    // needed.
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), static_cast<int> (r.data.size()));
}

// A juce::String value, as these tests build them.
struct ScopedEnv : prismel::test::ScopedEnv
{
    // Lets these tests pass a juce::String where the base takes a C string.
    ScopedEnv (const char* n, const juce::String& value) : prismel::test::ScopedEnv (n, value.toRawUTF8()) {}
};

// A ui folder with a few files, a secret beside it and links pointing out.
struct UiTree : TempDir
{
    juce::File ui = dir.getChildFile ("ui");
    juce::File secret;

    UiTree()
    {
        write ("ui/index.html", "<html>page</html>");
        write ("ui/app/main.js", "main();");
        write ("ui/Fonts/A.WOFF2", "font");
        write ("ui/page.htm", "htm");
        write ("ui/data.bin", "bin");
        write ("ui/noext", "plain");
        write ("ui/a..b.css", "dots");
        // The folder's name literally contains percent signs; the tests use it to check that
        // request paths are not percent-decoded.
        write ("ui/%2e%2e/inside.txt", "literal percent folder");
        ui.getChildFile ("assets").createDirectory();
        secret = write ("outside/secret.txt", "secret");

        ui.getChildFile ("link.txt").getFullPathName();
        // link.txt and linkdir point out of the ui folder, to the secret and to its folder;
        // inner.js points to a file inside the folder.
        secret.createSymbolicLink (ui.getChildFile ("link.txt"), true);
        secret.getParentDirectory().createSymbolicLink (ui.getChildFile ("linkdir"), true);
        ui.getChildFile ("app/main.js").createSymbolicLink (ui.getChildFile ("inner.js"), true);
    }
};
} // namespace

TEST (UiResources, ServesFilesWithTheirMimeTypes)
{
    UiTree tree;

    struct Case
    {
        const char* path;
        const char* mime;
        const char* text;
    };
    // The empty path and "/" both serve index.html. Everything from "?" on is dropped, even when
    // it contains "..". ".htm" has no entry, so it gets octet-stream. The upper-case ".WOFF2" is
    // expected to map like ".woff2", although the table lookup itself rejects ".HTML".
    const Case cases[] = {
        { "/", "text/html", "<html>page</html>" },
        { "", "text/html", "<html>page</html>" },
        { "index.html", "text/html", "<html>page</html>" },
        { "/index.html?edition=lite&r=3", "text/html", "<html>page</html>" },
        { "/index.html?x=..", "text/html", "<html>page</html>" },
        { "/app/main.js", "text/javascript", "main();" },
        { "/Fonts/A.WOFF2", "font/woff2", "font" },
        { "/page.htm", "application/octet-stream", "htm" },
        { "/data.bin", "application/octet-stream", "bin" },
        { "/noext", "application/octet-stream", "plain" },
        { "/inner.js", "text/javascript", "main();" },                                  // a link that stays inside
        { "/%2e%2e/inside.txt", "application/octet-stream", "literal percent folder" }, // not decoded
    };

    for (const auto& c : cases)
    {
        const auto r = prismel::serveResource (tree.ui, c.path);
        ASSERT_TRUE (r.has_value()) << c.path;
        EXPECT_EQ (r->mimeType, c.mime) << c.path;
        EXPECT_EQ (textOf (*r), c.text) << c.path;
    }
}

TEST (UiResources, RefusesEveryPathThatLeavesTheFolder)
{
    UiTree tree;
    const auto secretPath = tree.secret.getFullPathName();

    // Every one of these must be refused: a ".." anywhere, even inside a file name; encoded or
    // backslashed separators; absolute and tilde paths; links whose target leaves the folder;
    // directories; missing files; and over-long paths.
    const juce::String hostile[] = {
        "/a..b.css",
        "..",
        "/..",
        "/../outside/secret.txt",
        "../outside/secret.txt",
        "/app/../../outside/secret.txt",
        "/app/..",
        "/..%2foutside/secret.txt",
        "/..\\outside\\secret.txt",
        "/%2e%2e/../outside/secret.txt",
        "//" + secretPath.substring (1),
        "/" + secretPath,
        "///" + secretPath.substring (1),
        secretPath,
        "~/.bashrc",
        "/~/.bashrc",
        "/~root/.bashrc",
        "/link.txt",
        "/linkdir/secret.txt",
        "/linkdir",
        "/assets/",
        "/assets",
        "/app",
        "/missing.js",
        "/app/missing.js",
        // Refused before JUCE's path handling sees them: too long, too many segments.
        "/" + juce::String::repeatedString ("a", 10000),
        juce::String::repeatedString ("a/", 5000) + "index.html",
        "/" + juce::String::repeatedString ("./", 64) + "index.html",
    };

    for (const auto& path : hostile)
        EXPECT_FALSE (prismel::serveResource (tree.ui, path).has_value()) << path;
}

TEST (UiResources, PathsUpToTheLimitsAreServed)
{
    UiTree tree;
    // 63 "./" segments are served, while 64 are refused in the test above, so the limit lies
    // between them. A query of 10,000 characters does not count toward the length limit.
    EXPECT_TRUE (prismel::serveResource (tree.ui, "/" + juce::String::repeatedString ("./", 63) + "index.html").has_value());
    EXPECT_TRUE (prismel::serveResource (tree.ui, "/" + juce::String::repeatedString ("./", 63) + "index.html?"
                                                      + juce::String::repeatedString ("q", 10000))
                     .has_value())
        << "the query does not count";
}

TEST (UiResources, OnlyRegularFilesWithinTheLimitAreServed)
{
    UiTree tree;
    const auto fifo = tree.ui.getChildFile ("fifo.js");
    // mkfifo makes a named pipe inside the ui folder, and app/fifo.js links to it from inside the
    // folder.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (fifo.createSymbolicLink (tree.ui.getChildFile ("app/fifo.js"), true));

    const auto filled = [&] (const char* name, juce::int64 bytes) {
        juce::FileOutputStream out (tree.ui.getChildFile (name));
        EXPECT_TRUE (out.openedOk() && out.writeRepeatedByte ('x', (size_t) bytes)) << name;
    };
    // One file of exactly kMaxResourceBytes and one a byte over; only the first may be served.
    filled ("at-limit.js", prismel::kMaxResourceBytes);
    filled ("over-limit.js", prismel::kMaxResourceBytes + 1);

    struct Case
    {
        const char* path;
        juce::int64 served; // bytes; -1: not found
    };
    const Case cases[] = {
        { "/fifo.js", -1 },
        { "/app/fifo.js", -1 }, // a link inside the folder to the FIFO
        { "/over-limit.js", -1 },
        { "/at-limit.js", prismel::kMaxResourceBytes },
    };

    // Nobody ever writes to the FIFO: a read that waited for a writer would wait for ever.
    for (const auto& c : cases)
    {
        // Each call must return within 5000 ms, so a read that blocks on the FIFO fails the case
        // instead of hanging the test.
        const auto r = prismel::test::returnsWithin (5000, c.path, [&] { return prismel::serveResource (tree.ui, c.path); });
        EXPECT_EQ (r ? (juce::int64) r->data.size() : -1, c.served) << c.path;
    }
}

TEST (UiResources, BuiltInPageOnlyWithoutAnyUiFolder)
{
    const auto& page = prismel::builtInPage();
    // The built-in page is 251 bytes as UTF-8.
    EXPECT_EQ (page.getNumBytesAsUTF8(), 251u);
    EXPECT_TRUE (page.startsWith ("<html><body style='background:#060809;"));

    for (const auto* path : { "/", "", "/index.html", "index.html?edition=lite" })
    {
        // A default juce::File stands for "no ui folder"; the root and index.html, with or without
        // a query, then serve the built-in page.
        const auto r = prismel::serveResource ({}, path);
        ASSERT_TRUE (r.has_value()) << path;
        EXPECT_EQ (r->mimeType, "text/html");
        EXPECT_EQ (r->data.size(), 251u);
        EXPECT_EQ (textOf (*r), page);
    }

    // Only those root names get the built-in page; the names are case-sensitive, so "/Index.html"
    // is refused, as are other files and ".." paths.
    for (const auto* path : { "/Index.html", "/app.js", "/../index.html" })
        EXPECT_FALSE (prismel::serveResource ({}, path).has_value()) << path;

    // A ui folder without index.html answers nothing for the root.
    TempDir empty;
    empty.write ("other.js", "x");
    // A folder that exists but has no index.html gives nothing for the root and does not fall back
    // to the built-in page, while its other files are still served.
    EXPECT_FALSE (prismel::serveResource (empty.dir, "/").has_value());
    EXPECT_TRUE (prismel::serveResource (empty.dir, "/other.js").has_value());
}

TEST (UiResources, MimeTable)
{
    // Lower-case extensions only, matched exactly: ".htm", the empty extension and ".HTML" all
    // fall to application/octet-stream.
    const std::pair<const char*, const char*> table[] = {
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
        { ".htm", "application/octet-stream" },
        { "", "application/octet-stream" },
        { ".HTML", "application/octet-stream" },
    };

    for (const auto& [ext, mime] : table)
        EXPECT_EQ (prismel::mimeTypeForExtension (ext), mime) << ext;
}

TEST (UiResources, FindUiDirSearchOrder)
{
    TempDir t;
    const auto devDir = t.dir.getChildFile ("dev-ui");
    devDir.createDirectory();
    const auto noDev = juce::File();

    // Standalone: Resources/ui beside the program, or up to three folders above it.
    const auto app = t.write ("a/b/c/d/prismel", "");
    for (const auto* level : { "a/b/c/d", "a/b/c", "a/b", "a" })
    {
        const auto ui = t.dir.getChildFile (level).getChildFile ("Resources/ui");
        ui.createDirectory();
        // Each level's Resources/ui is removed after its check, so at the next level it is the
        // only candidate; the program's own folder and up to three folders above it are searched.
        EXPECT_EQ (prismel::findUiDirFrom ({}, app, noDev), ui) << level;
        ui.getParentDirectory().deleteRecursively();
    }
    // Four folders up is too far.
    t.dir.getChildFile ("Resources/ui").createDirectory();
    // From a/b/c/d, the temp folder is four levels up and is not searched; only a given
    // development folder can then be found.
    EXPECT_EQ (prismel::findUiDirFrom ({}, app, noDev), juce::File());
    EXPECT_EQ (prismel::findUiDirFrom ({}, app, devDir), devDir);

    // VST3 bundle: the module lies in Contents/x86_64-linux; the search stops at Contents.
    const auto module = t.write ("Plug.vst3/Contents/x86_64-linux/Plug.so", "");
    const auto bundleUi = t.dir.getChildFile ("Plug.vst3/Contents/Resources/ui");
    // This Resources/ui lies above Contents and must never be found.
    t.dir.getChildFile ("Plug.vst3/Resources/ui").createDirectory(); // beyond Contents: never used
    EXPECT_EQ (prismel::findUiDirFrom ({}, module, noDev), juce::File());
    bundleUi.createDirectory();
    EXPECT_EQ (prismel::findUiDirFrom ({}, module, noDev), bundleUi);
    const auto archUi = t.dir.getChildFile ("Plug.vst3/Contents/x86_64-linux/Resources/ui");
    archUi.createDirectory();
    // With both present, the one in the module's own folder wins over the one in Contents.
    EXPECT_EQ (prismel::findUiDirFrom ({}, module, noDev), archUi);

    // The environment comes first, quoted or not; a wrong one is passed over.
    const auto envUi = t.dir.getChildFile ("env ui");
    envUi.createDirectory();
    // An environment value in quotes or without them is used first. A missing path or a path
    // naming a file is skipped, and the search falls through to the module's folders.
    EXPECT_EQ (prismel::findUiDirFrom (envUi.getFullPathName().quoted(), module, noDev), envUi);
    EXPECT_EQ (prismel::findUiDirFrom (envUi.getFullPathName(), module, noDev), envUi);
    EXPECT_EQ (prismel::findUiDirFrom (t.dir.getChildFile ("missing").getFullPathName(), module, noDev), archUi);
    EXPECT_EQ (prismel::findUiDirFrom (t.write ("file", "").getFullPathName(), module, noDev), archUi);

    // A module at the root of nothing: only the development folder is left.
    EXPECT_EQ (prismel::findUiDirFrom ({}, juce::File ("/nonexistent-prismel/x/y"), devDir), devDir);
}

TEST (UiResources, FindUiDirInThisProgram)
{
    TempDir t;
    {
        const ScopedEnv env ("PRISMEL_UI_DIR", t.dir.getFullPathName());
        // With the variable set to an existing folder, findUiDir returns that folder.
        EXPECT_EQ (prismel::findUiDir(), t.dir);
    }
    {
        // No Resources/ui lies beside the test program: only a development
        // folder the build was given can be found.
        const ScopedEnv env ("PRISMEL_UI_DIR", "");
#ifdef PRISMEL_DEV_UI_DIR
        EXPECT_EQ (prismel::findUiDir(), juce::File (PRISMEL_DEV_UI_DIR));
#else
        EXPECT_EQ (prismel::findUiDir(), juce::File());
#endif
    }
}

TEST (UiResources, OnlyWebAddressesAreOpened)
{
    // Only http or https in any letter case, followed by "://" at the very start, counts as a web
    // address: a leading space, a bare host, other schemes or "https" alone are refused.
    const std::pair<const char*, bool> cases[] = {
        { "https://example.com/", true },
        { "http://example.com", true },
        { "HTTPS://EXAMPLE.COM", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://example.com", false },
        { "/etc/passwd", false },
        { "example.com", false },
        { "", false },
        { " https://example.com", false },
        { "httpsx://example.com", false },
        { "mailto:a@b.c", false },
        { "smb://host/share", false },
        { "https", false },
    };

    for (const auto& [text, web] : cases)
        EXPECT_EQ (prismel::isWebAddress (text), web) << text;
}

TEST (UiResources, OpenerGetsTheAddressAsOneArgument)
{
    // A stand-in opener on PATH records what it was given.
    TempDir t;
    const auto log = t.dir.getChildFile ("args.txt");
    const auto pwned = t.dir.getChildFile ("pwned");
    // The script writes its argument count and its first argument to a .tmp file and then renames
    // it, so the poll below sees either no log or the whole log.
    const auto opener = t.write ("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + log.getFullPathName() + ".tmp\"\n"
                                                                                                                          "mv \""
                                                     + log.getFullPathName() + ".tmp\" \"" + log.getFullPathName() + "\"\n");
    ASSERT_TRUE (opener.setExecutePermission (true));
    ASSERT_TRUE (opener.loadFileAsString().startsWith ("#!/bin/sh\n"));
    // The script's folder goes first on PATH, so its xdg-open is found before any other.
    const ScopedEnv path ("PATH", opener.getParentDirectory().getFullPathName() + ":" + juce::String (std::getenv ("PATH")));

    EXPECT_FALSE (prismel::openWebAddress ("file://" + t.dir.getFullPathName()));

    // The address holds quotes, a $(...) substitution and backticks. If it ever passed through a
    // shell, the "pwned" file would be created.
    const juce::String url = "https://example.com/?q=\"$(touch " + pwned.getFullPathName() + ")\"'`touch "
                             + pwned.getFullPathName() + "`";
    ASSERT_TRUE (prismel::openWebAddress (url));

    // Polls every 10 ms for up to about 5 s for the log to appear.
    for (int i = 0; i < 500 && ! log.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    juce::StringArray lines;
    log.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    // Exactly one argument arrived, and it is the address character for character.
    EXPECT_EQ (lines[1], url);
    EXPECT_FALSE (pwned.exists());
}

// A host that opened a pipe and a file without close-on-exec: the opener,
// which may run for as long as the browser it starts, holds neither.
TEST (UiResources, OpenerHoldsNoneOfTheHostsDescriptors)
{
    TempDir t;
    const prismel::test::InheritableDescriptors hostOwn (t.dir.getChildFile ("host-file.txt"));
    ASSERT_TRUE (hostOwn.isOpen());

    // The stand-in opener lists what its descriptors refer to.
    const auto log = t.dir.getChildFile ("descriptors.txt");
    // The script resolves each entry of /proc/$$/fd with readlink and lists the targets, renaming
    // the list into place when it is complete.
    const auto opener = t.write ("bin/xdg-open", "#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \""
                                                     + log.getFullPathName() + ".tmp\"\nmv \"" + log.getFullPathName()
                                                     + ".tmp\" \"" + log.getFullPathName() + "\"\n");
    ASSERT_TRUE (opener.setExecutePermission (true));
    const ScopedEnv path ("PATH", opener.getParentDirectory().getFullPathName() + ":" + juce::String (std::getenv ("PATH")));

    ASSERT_TRUE (prismel::openWebAddress ("https://example.com/"));
    for (int i = 0; i < 500 && ! log.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    juce::StringArray held;
    log.readLines (held);
    held.removeEmptyStrings();
    ASSERT_FALSE (held.isEmpty());
    // foundIn is expected to return an empty string when none of the host's descriptors appear in
    // the opener's list.
    EXPECT_EQ (hostOwn.foundIn (held), "") << "the opener's descriptors: " << held.joinIntoString (", ");
}

TEST (UiResources, EveryOpenerIsReaped)
{
    struct Case
    {
        const char* name;
        const char* body; // after the line that logs the call
        bool opened;
    };

    // An opener may end at once, fail, or wait for the browser it started.
    const Case cases[] = {
        { "ends at once", "exit 0", true },
        { "fails", "exit 3", true },
        { "waits", "sleep 1", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir t;
        const auto log = t.dir.getChildFile ("calls.txt");
        // Each call appends its first argument to the log before the case's body runs.
        const auto opener = t.write ("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + log.getFullPathName() + "\"\n" + c.body + "\n");
        ASSERT_TRUE (opener.setExecutePermission (true));
        const ScopedEnv path ("PATH", opener.getParentDirectory().getFullPathName() + ":" + juce::String (std::getenv ("PATH")));

        // Zombies already present are counted first, so only those left by this case's openers
        // make a difference.
        const int before = prismel::test::zombieChildren();
        constexpr int calls = 20;
        for (int i = 0; i < calls; ++i)
            EXPECT_EQ (prismel::openWebAddress ("https://example.com/" + juce::String (i)), c.opened);

        // Every opener ran, and has ended by now.
        juce::StringArray lines;
        // Polls for up to about 5 s until all 20 calls are logged.
        for (int i = 0; i < 500 && lines.size() < calls; ++i)
        {
            juce::Thread::sleep (10);
            lines.clear();
            log.readLines (lines);
            lines.removeEmptyStrings();
        }
        EXPECT_EQ (lines.size(), calls);
        // Gives the openers that sleep 1 s time to end before the zombies are counted.
        juce::Thread::sleep (1500);

        EXPECT_EQ (prismel::test::zombieChildren() - before, 0);
    }

    // No opener on the search path: nothing starts.
    const ScopedEnv none ("PATH", "/nonexistent");
    // With no xdg-open on PATH, nothing starts and the call returns false.
    EXPECT_FALSE (prismel::openWebAddress ("https://example.com/"));
}
