# Pictures of real X programs under a private Xvfb and fragments cut from them, shared by the
# agreement test and the matcher benchmark (which builds without the tests).
find_package(X11 REQUIRED)
add_library(pelmo_desktop_corpus STATIC ${CMAKE_CURRENT_LIST_DIR}/DesktopCorpus.cpp)
target_include_directories(pelmo_desktop_corpus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pelmo_desktop_corpus PUBLIC pelmo_matcher_corpus PRIVATE X11::X11)
target_compile_definitions(pelmo_desktop_corpus PRIVATE
    PELMO_WIDGETGALLERY_PATH="$<TARGET_FILE:pelmo-widgetgallery>")
add_dependencies(pelmo_desktop_corpus pelmo-widgetgallery)
pelmo_set_warnings(pelmo_desktop_corpus)
