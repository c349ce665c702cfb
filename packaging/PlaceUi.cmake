# Places ui/ at Resources/ui: inside the bundle's Contents for the VST3, AAX
# and macOS application, beside the program for the Linux and Windows standalone.

include(GNUInstallDirs)

set(prismel_ui_source "${CMAKE_SOURCE_DIR}/ui")

# The page's MP4 muxer comes from npm (scripts/setup runs npm ci); it is placed
# into ui/vendor/ beside the page and never committed.
set(prismel_muxer "${CMAKE_SOURCE_DIR}/node_modules/mediabunny/dist/bundles/mediabunny.min.mjs")
if(EXISTS "${prismel_muxer}")
    # the development copy, for a build that shows the repository's ui/ directly
    configure_file("${prismel_muxer}" "${prismel_ui_source}/vendor/mediabunny.min.mjs" COPYONLY)
else()
    message(WARNING "No ${prismel_muxer}: run npm ci; the page will not be able to record")
endif()

option(PRISMEL_SYSTEM_INSTALL "Install the VST3 for all users instead of ~/.vst3" OFF)

function(prismel_place_ui target resources_dir)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${resources_dir}/ui"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${resources_dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${prismel_ui_source}" "${resources_dir}/ui"
        VERBATIM)
    if(EXISTS "${prismel_muxer}")
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy "${prismel_muxer}" "${resources_dir}/ui/vendor/mediabunny.min.mjs"
            VERBATIM)
    endif()
    # an edit of the page alone places it again, without relinking the program
    file(GLOB_RECURSE prismel_ui_files CONFIGURE_DEPENDS "${prismel_ui_source}/*")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_ui.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${resources_dir}/ui"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${prismel_ui_source}" "${resources_dir}/ui"
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        DEPENDS ${prismel_ui_files}
        VERBATIM)
    add_custom_target(${target}_PlaceUi ALL DEPENDS "${stamp}")
    add_dependencies(${target}_PlaceUi ${target})
endfunction()

if(TARGET Prismel_VST3)
    get_target_property(prismel_vst3_bundle Prismel_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    prismel_place_ui(Prismel_VST3 "${prismel_vst3_bundle}/Contents/Resources")
    if(PRISMEL_SYSTEM_INSTALL)
        install(DIRECTORY "${prismel_vst3_bundle}" DESTINATION "lib/vst3" USE_SOURCE_PERMISSIONS)
    else()
        # The home of whoever installs, read when installing, not when configuring.
        install(CODE "file(INSTALL DESTINATION \"\$ENV{HOME}/.vst3\" TYPE DIRECTORY
            FILES \"${prismel_vst3_bundle}\" USE_SOURCE_PERMISSIONS)")
    endif()
endif()

if(TARGET Prismel_AAX)
    get_target_property(prismel_aax_bundle Prismel_AAX JUCE_PLUGIN_ARTEFACT_FILE)
    prismel_place_ui(Prismel_AAX "${prismel_aax_bundle}/Contents/Resources")
endif()

if(TARGET Prismel_Standalone)
    if(APPLE)
        prismel_place_ui(Prismel_Standalone "$<TARGET_BUNDLE_CONTENT_DIR:Prismel_Standalone>/Resources")
    else()
        set(prismel_app "$<TARGET_FILE:Prismel_Standalone>")
        set(prismel_app_dir "$<TARGET_FILE_DIR:Prismel_Standalone>")
        prismel_place_ui(Prismel_Standalone "${prismel_app_dir}/Resources")
        # The program finds its page beside its real path, so it lives with
        # Resources in its own folder and bin/ holds a link to it.
        set(prismel_app_home "${CMAKE_INSTALL_LIBDIR}/halvorin-prismel")
        install(PROGRAMS "${prismel_app}" DESTINATION "${prismel_app_home}")
        if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
            # The link to the system's FFTW (Plugin.cmake).
            install(FILES "${prismel_app_dir}/libfftw3f.so" DESTINATION "${prismel_app_home}")
        endif()
        install(DIRECTORY "${prismel_app_dir}/Resources" DESTINATION "${prismel_app_home}")
        install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
            file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${prismel_app_home}/Halvorin Prismel\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvorin-prismel\" SYMBOLIC)")
    endif()
endif()
