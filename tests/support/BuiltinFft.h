#pragma once

// Builds objects whose juce::dsp::FFT runs on JUCE's built-in engine, even
// where the system's FFTW is installed: while the stand-in library of the
// same name (PRISMEL_NO_FFTW) is loaded, JUCE's FFTW lookup finds no
// functions and the FFT falls back.
#include <dlfcn.h>

#include <utility>

namespace prismel::test
{
// Calls make() with the stand-in loaded and returns its result; ok is false
// when the stand-in could not take the name (the real FFTW already loaded).
template <typename Make>
auto withBuiltinFft (Make&& make, bool& ok)
{
    void* stub = dlopen (PRISMEL_NO_FFTW, RTLD_NOW | RTLD_LOCAL);
    void* byName = dlopen ("libfftw3f.so", RTLD_NOW | RTLD_NOLOAD);
    ok = stub != nullptr && byName == stub;

    if (byName != nullptr)
        dlclose (byName);

    auto result = std::forward<Make> (make)();

    if (stub != nullptr)
        dlclose (stub);

    return result;
}

// True when the single-precision FFTW is loaded under JUCE's name for it.
inline bool fftwLoaded()
{
    void* lib = dlopen ("libfftw3f.so", RTLD_NOW | RTLD_NOLOAD);
    const bool real = lib != nullptr && dlsym (lib, "fftwf_execute_dft_r2c") != nullptr;
    if (lib != nullptr)
        dlclose (lib);
    return real;
}
} // namespace prismel::test
