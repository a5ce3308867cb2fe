# The compiled-in help pictures and the program icon. Included by app/CMakeLists.txt once it has
# defined morvanev2_dialog and morvanev2.

# The data goes into the dialog's object library, whose objects are linked whole into the program and
# into every Qt test, so rcc's static initialiser registers it before main in both. Format version 1:
# the files need no modification times.
qt_add_resources(morvanev2_resource_sources ${CMAKE_CURRENT_LIST_DIR}/morvanev2.qrc
  OPTIONS --format-version 1)
target_sources(morvanev2_dialog PRIVATE ${morvanev2_resource_sources})

if(WIN32)
  # The icon group IDI_ICON1 in the program file, from the same .ico.
  target_sources(morvanev2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/morvanev2.rc)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/morvanev2.rc APPEND PROPERTY
    INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR})
else()
  target_sources(morvanev2_dialog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_icon.cpp)
endif()
