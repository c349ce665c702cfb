/* A library named like the single-precision FFTW (libfftw3f.so) that holds
   none of its functions. Loaded before a juce::dsp::FFT is built, it is what
   JUCE finds under that name, so the FFT falls back to JUCE's own engine. */
int prismel_no_fftw = 1;
