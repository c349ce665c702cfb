#include "Trash.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace prismel
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// Paths are joined as text: getChildFile would read a name that starts with
// "~" as somebody's home folder.
juce::String joined (const juce::File& dir, const juce::String& name)
{
    return juce::File::addTrailingSeparator (dir.getFullPathName()) + name;
}

bool makePrivateFolder (const juce::File& dir)
{
    return dir.isDirectory() || ::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0 || dir.isDirectory();
}

bool exists (const juce::String& path)
{
    struct stat info;
    return ::lstat (path.toRawUTF8(), &info) == 0;
}

// Claims info/NAME.trashinfo for a NAME that files/ does not hold yet, by
// creating it exclusively, and writes it. Returns NAME, or empty on failure.
juce::String claimTrashName (const juce::File& trash, const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    const auto contents = "[Trash Info]\nPath=" + escapedTrashPath (file.getFullPathName())
                          + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";

    // Bounded, so that an unwritable info/ cannot keep it looping.
    for (int number = 1; number < 10000; ++number)
    {
        const auto name = number == 1 ? file.getFileName() : stem + "." + juce::String (number) + extension;
        const auto infoPath = joined (trash.getChildFile ("info"), name + ".trashinfo");

        const auto fd = ::open (infoPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }

        if (exists (joined (trash.getChildFile ("files"), name)))
        {
            ::close (fd);
            ::unlink (infoPath.toRawUTF8());
            continue;
        }

        const auto size = contents.getNumBytesAsUTF8();
        const auto written = ::write (fd, contents.toRawUTF8(), size) == (ssize_t) size;
        if (::close (fd) == 0 && written)
            return name;

        ::unlink (infoPath.toRawUTF8());
        return {};
    }

    return {};
}
} // namespace

juce::File userTrashFolder()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (dataHome.startsWithChar ('/'))
        return juce::File (joined (juce::File (dataHome), "Trash"));

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home == juce::File())
        return {};

    return home.getChildFile (".local").getChildFile ("share").getChildFile ("Trash");
}

juce::String escapedTrashPath (const juce::String& path)
{
    juce::String out;
    for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            out << (char) c;
        else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out << (char) c;
        else
            out << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

bool moveFileToTrash (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto trash = userTrashFolder();
    if (trash == juce::File())
        return false;

    const auto files = trash.getChildFile ("files");
    const auto info = trash.getChildFile ("info");

    if (! trash.getParentDirectory().createDirectory().wasOk()
        || ! makePrivateFolder (trash) || ! makePrivateFolder (files) || ! makePrivateFolder (info))
        return false;

    const auto name = claimTrashName (trash, file);
    if (name.isEmpty())
        return false;

    // moveFileTo copies and deletes when the trash lies on another file system.
    if (file.moveFileTo (juce::File (joined (files, name))))
        return true;

    juce::File (joined (info, name + ".trashinfo")).deleteFile();
    return false;
}
#else
bool moveFileToTrash (const juce::File& file)
{
    return file.existsAsFile() && file.moveToTrash();
}
#endif
} // namespace prismel
