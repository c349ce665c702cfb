// The sanitizer build (PRISMEL_SANITIZE): the runtimes read these at start-up,
// so a test binary behaves the same under ctest, its test discovery and by hand.
#if defined(__SANITIZE_ADDRESS__)

#define PRISMEL_SANITIZER_HOOK extern "C" __attribute__ ((used, visibility ("default"))) const char*

PRISMEL_SANITIZER_HOOK __asan_default_options()
{
    // No leak check: FFTW, which JUCE opens and closes with dlopen, leaves its plans
    // behind in a library that is gone by exit, where no suppression can name it.
    return "abort_on_error=0:halt_on_error=1:exitcode=66:detect_leaks=0";
}

PRISMEL_SANITIZER_HOOK __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

#endif
