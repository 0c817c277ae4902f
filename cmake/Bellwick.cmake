# One library target per src/ folder, its sources found by glob so that adding a file needs no edit here.
function(bellwick_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

# Every tests/<folder>/*Test.cpp is one test program, registered with CTest under its file name.
function(bellwick_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} bellwick_test_support Qt6::Test)
    # Programs that test permission paths (they include support/Unprivileged.h) run as an ordinary
    # user, also when the suite runs as root.
    file(STRINGS ${src} unprivileged REGEX "support/Unprivileged\\.h")
    # Programs that store or lock keyring items (they include support/PrivateKeyring.h) run in a keyring
    # of their own.
    file(STRINGS ${src} keyring REGEX "support/PrivateKeyring\\.h")
    # Programs that test PipeWire's own output (they include support/PrivatePipeWire.h) run with a
    # private PipeWire whichever server the run uses.
    file(STRINGS ${src} pipewire REGEX "support/PrivatePipeWire\\.h")
    set(launcher)
    if(pipewire)
      list(APPEND launcher ${PROJECT_SOURCE_DIR}/scripts/with-pipewire)
    endif()
    if(keyring)
      list(APPEND launcher ${PROJECT_SOURCE_DIR}/scripts/with-keyring)
    endif()
    if(unprivileged)
      list(APPEND launcher ${PROJECT_SOURCE_DIR}/scripts/as-user)
    endif()
    add_test(NAME ${folder}/${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
    set_tests_properties(${folder}/${name} PROPERTIES TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BELLWICK_TEST_RUN=1")
    if(unprivileged)
      set_property(TEST ${folder}/${name} APPEND PROPERTY LABELS unprivileged)
    endif()
    # Programs that play through the sound server (with the test sink helpers) are labelled "audio", so
    # scripts/test runs them again on the other server.
    file(STRINGS ${src} sound REGEX "support/PulseHelpers\\.h")
    if(sound)
      set_property(TEST ${folder}/${name} APPEND PROPERTY LABELS audio)
    endif()
  endforeach()
endfunction()

# Fails the configure step when a source of this library includes a sound server's own headers: only
# the sound-server outputs may, so the layers above stay testable without one.
function(bellwick_forbid_sound_server_headers name)
  get_target_property(sources ${name} SOURCES)
  foreach(src ${sources})
    file(STRINGS ${src} server_includes REGEX "#[ \t]*include[ \t]*<(pulse|pipewire|spa)/")
    if(server_includes)
      message(FATAL_ERROR "${src} includes a sound server's header; only src/soundserver may")
    endif()
  endforeach()
endfunction()
