#include "Recorder.h"
#include "ExportTools.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
#include "ExecArguments.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace prismel
{
juce::StringArray ffmpegCandidates()
{
#if JUCE_WINDOWS
    return { "C:\\ffmpeg\\bin\\ffmpeg.exe", "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe" };
#elif JUCE_MAC
    return { "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg" };
#else
    return { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" };
#endif
}

juce::StringArray ffmpegLookupCommand()
{
#if JUCE_WINDOWS
    return { "cmd.exe", "/c", "where ffmpeg" };
#else
    return { "/bin/sh", "-c", "command -v ffmpeg" };
#endif
}

juce::String findFfmpeg (const juce::StringArray& candidates, const juce::StringArray& lookupCommand)
{
    for (const auto& candidate : candidates)
        if (juce::File::isAbsolutePath (candidate) && juce::File (candidate).existsAsFile())
            return candidate;

    if (lookupCommand.isEmpty())
        return {};

    // Run as a mux is, so the shell is reaped and nothing it started stays.
    const auto run = runChild (lookupCommand, kLookupTimeoutMs);
    if (! run.started)
        return {};

    const auto text = run.output.trim();
    const auto line = text.upToFirstOccurrenceOf ("\n", false, false).trim();

    if (line.isNotEmpty() && juce::File::isAbsolutePath (line) && juce::File (line).existsAsFile())
        return line;

    return {};
}

juce::StringArray muxArguments (const juce::String& ffmpeg, const juce::File& video,
                                const juce::File& audio, const juce::File& output, double offsetMs,
                                std::optional<FrameRate> frameRate)
{
    juce::StringArray args { ffmpeg, "-y", "-hide_banner", "-loglevel", "error", "-i", video.getFullPathName() };

    if (offsetMs > 0.0)
        args.addArray ({ "-itsoffset", juce::String (offsetMs / 1000.0, 6) });

    args.addArray ({ "-i", audio.getFullPathName(),
                     "-map", "0:v:0", "-map", "1:a:0",
                     "-c:v", "copy" });

    // The web view's encoder states one frame a second in the stream, which
    // any tool that times the stream by itself believes. H.264 counts its
    // ticks in fields: two a frame.
    if (frameRate && frameRate->num > 0 && frameRate->den > 0)
    {
        auto ticks = (juce::uint64) frameRate->num * 2;
        auto unit = (juce::uint64) frameRate->den;
        if (unit % 2 == 0)
        {
            ticks /= 2;
            unit /= 2;
        }

        if (ticks <= 0xffffffffu)
            args.addArray ({ "-bsf:v", "h264_metadata=tick_rate=" + juce::String (ticks) + "/" + juce::String (unit) });
    }

    args.addArray ({ "-c:a", "aac", "-b:a", "320k",
                     "-movflags", "+faststart", "-shortest",
                     output.getFullPathName() });
    return args;
}

#if JUCE_WINDOWS
ChildResult runChild (const juce::StringArray& arguments, int timeoutMs, const std::atomic<bool>* cancel)
{
    // Shared with the reader thread, which may outlive this call when a child
    // left something holding its output open.
    struct Shared
    {
        juce::ChildProcess child;
        std::mutex lock;
        juce::MemoryOutputStream output;
        juce::WaitableEvent drained;
    };

    ChildResult result;
    auto shared = std::make_shared<Shared>();

    if (arguments.isEmpty() || ! shared->child.start (arguments))
        return result;

    result.started = true;

    std::thread reader ([shared] {
        char buffer[512];
        for (;;)
        {
            const auto n = shared->child.readProcessOutput (buffer, (int) sizeof (buffer));
            if (n <= 0)
                break;

            const std::lock_guard<std::mutex> guard (shared->lock);
            shared->output.write (buffer, (size_t) n);
        }
        shared->drained.signal();
    });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! (result.finished = shared->child.waitForProcessToFinish (20)))
        if ((cancel != nullptr && cancel->load()) || juce::Time::getMillisecondCounterHiRes() > deadline)
            break;

    if (result.finished)
    {
        result.exitCode = shared->child.getExitCode();
    }
    else
    {
        // Stopped, so the message thread is not held until it ends by itself.
        shared->child.kill();
        (void) shared->child.waitForProcessToFinish (1000);
    }

    if (shared->drained.wait (2000))
        reader.join();
    else
        reader.detach();

    const std::lock_guard<std::mutex> guard (shared->lock);
    result.output = shared->output.toString();
    return result;
}
#else
namespace
{
// How long the output is still read after the child ended: something outside
// its group may hold the pipe open.
constexpr double kOutputDrainMs = 2000.0;
constexpr double kGroupEndMs = 1000.0;

bool makePipe (int fds[2])
{
#if JUCE_LINUX || JUCE_BSD
    return ::pipe2 (fds, O_CLOEXEC) == 0;
#else
    if (::pipe (fds) != 0)
        return false;
    ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl (fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

// Reads what the pipe holds, waiting at most waitMs for something to arrive.
// Returns false once the pipe is closed at the other end.
bool readSome (int fd, juce::MemoryOutputStream& output, int waitMs)
{
    pollfd p { fd, POLLIN, 0 };
    const auto ready = ::poll (&p, 1, waitMs);

    if (ready <= 0)
        return ready == 0 || errno == EINTR;

    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof (buffer));

    if (n > 0)
    {
        output.write (buffer, (size_t) n);
        return true;
    }

    return n < 0 && (errno == EINTR || errno == EAGAIN);
}
} // namespace

ChildResult runChild (const juce::StringArray& arguments, int timeoutMs, const std::atomic<bool>* cancel)
{
    ChildResult result;

    if (arguments.isEmpty())
        return result;

    ExecArguments args (arguments);

    int fds[2];
    if (! makePipe (fds))
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
#ifdef __GLIBC__
    // Only the standard streams: a descriptor the host left open without
    // close-on-exec would stay open in ffmpeg, and a pipe's peer would never
    // see its end.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
#endif

    // Its own process group, so a kill also reaches what it started; signals
    // the host blocks or ignores are not passed on.
    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (const int sig : { SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2 })
        sigaddset (&defaults, sig);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setpgroup (&attr, 0);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto spawn = std::strchr (args.program(), '/') != nullptr ? ::posix_spawn : ::posix_spawnp;
    const auto spawned = spawn (&pid, args.program(), &actions, &attr, args.argv(), environ);

    posix_spawnattr_destroy (&attr);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (spawned != 0)
    {
        ::close (fds[0]);
        return result;
    }

    result.started = true;

    juce::MemoryOutputStream output;
    bool open = true;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (open)
            open = readSome (fds[0], output, 10);
        else
            juce::Thread::sleep (10);

        // Seen ended but not yet reaped, so its number cannot be given to
        // another process while its group is ended below.
        siginfo_t info {};
        const auto ended = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);

        if (ended == 0 && info.si_pid == pid)
        {
            result.finished = true;
            break;
        }

        // Someone else reaped it (SIGCHLD ignored): its status is lost, so it
        // cannot count as a success.
        if (ended < 0 && errno != EINTR)
        {
            result.finished = true;
            result.endSignal = -1;
            break;
        }

        if ((cancel != nullptr && cancel->load()) || juce::Time::getMillisecondCounterHiRes() > deadline)
            break;
    }

    // Not reaped yet (unless elsewhere), so the group's number is still its own.
    if (result.endSignal != -1)
    {
        // Whatever it left running in its group (a helper, a sleeper holding
        // the pipe) ends with it, as does the child itself when given up.
        ::kill (-pid, SIGKILL);

        if (! result.finished)
            ::kill (pid, SIGKILL);

        int status = 0;
        pid_t reaped = -1;
        while ((reaped = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
        {
        }

        if (reaped == pid && result.finished)
        {
            if (WIFEXITED (status))
                result.exitCode = (juce::uint32) WEXITSTATUS (status);
            else if (WIFSIGNALED (status))
                result.endSignal = WTERMSIG (status);
            else
                result.endSignal = -1;
        }
        else if (result.finished)
        {
            result.endSignal = -1;
        }

        // A signal is delivered, not waited for: the rest of the group may
        // still be on its way out. Bounded, as a zombie nobody reaps stays in it.
        const auto groupDeadline = juce::Time::getMillisecondCounterHiRes() + kGroupEndMs;
        while (::kill (-pid, 0) == 0 && juce::Time::getMillisecondCounterHiRes() < groupDeadline)
            juce::Thread::sleep (5);
    }

    const auto drainEnd = juce::Time::getMillisecondCounterHiRes() + kOutputDrainMs;
    while (open && juce::Time::getMillisecondCounterHiRes() < drainEnd)
        open = readSome (fds[0], output, 10);

    ::close (fds[0]);
    result.output = output.toString();
    return result;
}
#endif

juce::String describeFailure (const ChildResult& r)
{
    if (! r.started)
        return "could not be started";

    if (! r.finished)
        return "did not end in time and was stopped";

#if ! JUCE_WINDOWS
    if (r.endSignal == SIGKILL || r.endSignal == SIGTERM || r.endSignal == SIGINT || r.endSignal == SIGHUP)
        return "was killed by signal " + juce::String (r.endSignal);
#endif

    if (r.endSignal > 0)
        return "crashed by signal " + juce::String (r.endSignal);

    if (r.endSignal != 0)
        return "ended without an exit status";

    if (r.exitCode != 0)
        return "exited with code " + juce::String (r.exitCode);

    return {};
}

double avOffsetMs (double deltaMs)
{
    return (deltaMs > 0.5 && deltaMs < 250.0) ? deltaMs : 0.0;
}

double samplesToMs (double samples, double rate)
{
    return rate > 0.0 ? samples * 1000.0 / rate : 0.0;
}

double ticksToMs (juce::int64 ticks, double ticksPerSecond)
{
    return ticksPerSecond > 0.0 ? static_cast<double> (ticks) * 1000.0 / ticksPerSecond : 0.0;
}
} // namespace prismel

juce::String prismel::Recorder::exportFindFfmpeg()
{
    if (ffmpegSearched)
        return ffmpegPath;

    // One search per recorder, whatever it finds.
    ffmpegSearched = true;
    ffmpegPath = prismel::findFfmpeg (prismel::ffmpegCandidates(), prismel::ffmpegLookupCommand());
    return ffmpegPath;
}
