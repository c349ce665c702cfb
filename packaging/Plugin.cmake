# The deliverables: Linux standalone and VST3 (built here); Windows VST3, AAX
# and standalone; macOS standalone.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(prismel_formats Standalone VST3)
elseif(WIN32)
    set(prismel_formats Standalone VST3)
    if(PRISMEL_AAX_SDK)
        juce_set_aax_sdk_path("${PRISMEL_AAX_SDK}")
        list(APPEND prismel_formats AAX)
    endif()
elseif(APPLE)
    set(prismel_formats Standalone)
endif()

juce_add_plugin(Prismel
    PRODUCT_NAME "Halvorin Prismel"
    COMPANY_NAME "Halvorin"
    BUNDLE_ID "com.halvorin.prismel"
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Hlvn
    PLUGIN_CODE Prsm
    AAX_IDENTIFIER "com.halvorin.prismelfree"
    FORMATS ${prismel_formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL FALSE
    VST3_CATEGORIES Fx Analyzer
    VST3_AUTO_MANIFEST FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB_RECURSE prismel_sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.h")
list(FILTER prismel_sources EXCLUDE REGEX "/source/(export|standalone)/")
target_sources(Prismel PRIVATE ${prismel_sources})
prismel_own_sources(${prismel_sources})
target_include_directories(Prismel PUBLIC "${CMAKE_SOURCE_DIR}/source")

# The recording, a library of its own that knows nothing of the processor, so
# it builds and is tested alone. It sees JUCE's headers and settings as the
# shared code does and takes the JUCE modules the shared code builds.
file(GLOB prismel_export_sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/export/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/export/*.h")
add_library(PrismelExport STATIC ${prismel_export_sources})
target_include_directories(PrismelExport
    PUBLIC "${CMAKE_SOURCE_DIR}/source"
    PRIVATE $<TARGET_PROPERTY:Prismel,INCLUDE_DIRECTORIES>)
target_compile_definitions(PrismelExport PRIVATE $<TARGET_PROPERTY:Prismel,COMPILE_DEFINITIONS>)
target_link_libraries(PrismelExport
    PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags
    INTERFACE Prismel)
target_link_libraries(Prismel PRIVATE PrismelExport)

target_compile_definitions(Prismel
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        # Only note-ons are used: no 2080 stand-in MIDI CC parameters in VST3 hosts.
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0)

# A ui folder the program falls back to when it finds none beside itself, for
# a developer's own build only: a build that is installed must find its own
# Resources/ui, and a path into a source tree would hide it when it does not.
# scripts/run-app shows the repository's ui/ through PRISMEL_UI_DIR instead.
set(PRISMEL_DEV_UI_DIR "" CACHE PATH "Development ui folder, used when none is found beside the program; leave empty for builds that are installed")
if(PRISMEL_DEV_UI_DIR)
    set_property(SOURCE "${CMAKE_SOURCE_DIR}/source/UiResources.cpp" APPEND PROPERTY
        COMPILE_DEFINITIONS "PRISMEL_DEV_UI_DIR=\"${PRISMEL_DEV_UI_DIR}\"")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Debian's JUCE tree leaves these to the system libraries.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(prismel_syslibs REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
    # juce::dsp::FFT runs on the system's single-precision FFTW when it loads
    # (libfftw3f.so) and on JUCE's built-in engine otherwise.
    target_compile_definitions(Prismel PUBLIC
        JUCE_DSP_USE_SHARED_FFTW=1
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0)
    target_link_libraries(Prismel PUBLIC PkgConfig::prismel_syslibs)
endif()

target_link_libraries(Prismel
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET Prismel_Standalone)
    # The program's own entry, which checks the display before JUCE opens it.
    set(prismel_standalone_main "${CMAKE_SOURCE_DIR}/source/standalone/StandaloneMain.cpp")
    target_sources(Prismel_Standalone PRIVATE "${prismel_standalone_main}")
    prismel_own_sources("${prismel_standalone_main}")
    target_compile_definitions(Prismel_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
    find_package(Threads REQUIRED)
    target_link_libraries(Prismel_Standalone PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # JUCE loads FFTW under its development name, libfftw3f.so, which only
    # libfftw3-dev provides. A link of that name beside each binary, found
    # through an $ORIGIN run path, points at the runtime library of
    # libfftw3-single3, so the FFT runs on FFTW wherever that is installed;
    # without it the link dangles and JUCE's built-in FFT runs.
    find_library(PRISMEL_FFTW3F_RUNTIME NAMES libfftw3f.so.3)
    if(NOT PRISMEL_FFTW3F_RUNTIME)
        set(PRISMEL_FFTW3F_RUNTIME "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libfftw3f.so.3")
    endif()
    foreach(prismel_binary Prismel_VST3 Prismel_Standalone)
        if(TARGET ${prismel_binary})
            set_target_properties(${prismel_binary} PROPERTIES BUILD_RPATH "$ORIGIN")
            add_custom_command(TARGET ${prismel_binary} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E create_symlink "${PRISMEL_FFTW3F_RUNTIME}"
                    "$<TARGET_FILE_DIR:${prismel_binary}>/libfftw3f.so"
                VERBATIM)
        endif()
    endforeach()
endif()

include(packaging/PlaceUi.cmake)
