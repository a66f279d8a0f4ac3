# Warnings as errors apply to the project's own code only; third-party headers come in as SYSTEM.
function(pelmo_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
endfunction()

# pelmo_add_library(<folder> SOURCES ... [LINK ...])
# One static library per subsystem folder, with the alias pelmo::<folder>.
function(pelmo_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_library(pelmo_${name} STATIC ${ARG_SOURCES})
    add_library(pelmo::${name} ALIAS pelmo_${name})
    target_include_directories(pelmo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pelmo_${name} PUBLIC ${ARG_LINK})
    pelmo_set_warnings(pelmo_${name})
endfunction()

# pelmo_add_test(<name> SOURCES ... [LINK ...] [LABELS ...] [ENV ...] [TIMEOUT s] [QT_MAIN] [WIDGETS_MAIN]
#                [OWN_MAIN])
# Tests link the gtest printers of tests/support. QT_MAIN runs the tests inside a QCoreApplication (timers, queued calls); WIDGETS_MAIN inside a
# QApplication, for tests of real widgets; OWN_MAIN when the sources bring their own main.
function(pelmo_add_test name)
    cmake_parse_arguments(ARG "QT_MAIN;WIDGETS_MAIN;OWN_MAIN" "TIMEOUT" "SOURCES;LINK;LABELS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_OWN_MAIN)
        set(main "")
    elseif(ARG_WIDGETS_MAIN)
        set(main pelmo_widgets_test_main)
    elseif(ARG_QT_MAIN)
        set(main pelmo_qt_test_main)
    else()
        set(main GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LINK} pelmo_test_printers GTest::gtest GTest::gmock ${main})
    # Every test source sees the printers, so a failed comparison of a Qt or project type reads as
    # text, and no two sources of one test print a type differently.
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/Printers.h)
    pelmo_set_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ENV)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
    endif()
endfunction()

# pelmo_add_scaled_test(<name> DPIS <first> <more...> SOURCES ... [LINK ...] [TIMEOUT s])
# A widget test on a private X display of its own, run once per display scale: the DPI is read
# once, when the application connects. The run at the first DPI is <name>, the others
# <name>_<dpi>. Screenshots of a failure go to artifacts/ in the test's build folder.
function(pelmo_add_scaled_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "DPIS;SOURCES;LINK" ${ARGN})
    list(POP_FRONT ARG_DPIS first)
    pelmo_add_test(${name}
        SOURCES ${ARG_SOURCES}
        LINK ${ARG_LINK} pelmo_scaled_display_run
        OWN_MAIN
        LABELS x11
        TIMEOUT ${ARG_TIMEOUT}
        ENV PELMO_TEST_XFT_DPI=${first})
    target_compile_definitions(${name} PRIVATE PELMO_ARTIFACT_DIR="${CMAKE_CURRENT_BINARY_DIR}/artifacts")
    foreach(dpi IN LISTS ARG_DPIS)
        add_test(NAME ${name}_${dpi} COMMAND ${name})
        set_tests_properties(${name}_${dpi} PROPERTIES
            LABELS x11 TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT PELMO_TEST_XFT_DPI=${dpi})
    endforeach()
endfunction()
