# Precompiled headers: the Qt and GoogleTest headers nearly every file
# includes are parsed once per target instead of once per file. Off, every
# file must still include what it uses (the plain build checks that).
option(SORVI_PCH "Precompile the common Qt and GoogleTest headers" ON)

set(SORVI_PCH_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QMap> <QMutex> <QObject> <QPointer> <QSet> <QString> <QStringList>
    <QThread> <QTimer> <algorithm> <functional> <memory> <optional> <vector>)
set(SORVI_PCH_WIDGETS <QApplication> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(SORVI_PCH_TEST <QTemporaryDir> <gmock/gmock.h> <gtest/gtest.h>)

# kind: core, widgets, test or widgets_test.
function(sorvi_precompile_headers target kind)
  if(NOT SORVI_PCH)
    return()
  endif()
  set(_headers ${SORVI_PCH_CORE})
  if(kind MATCHES "widgets")
    list(APPEND _headers ${SORVI_PCH_WIDGETS})
  endif()
  if(kind MATCHES "test")
    list(APPEND _headers ${SORVI_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# Each subsystem folder is one logic library; widget code lives in a
# "Widgets" sub-folder that becomes a separate library, so logic never links
# Qt Widgets.
function(sorvi_logic_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER _sources EXCLUDE REGEX "/Widgets/")
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  sorvi_precompile_headers(${name} core)
  get_target_property(_links ${name} LINK_LIBRARIES)
  if(_links MATCHES "Qt6::Widgets|Qt::Widgets")
    message(FATAL_ERROR "${name} is a logic library and must not link Qt Widgets")
  endif()
endfunction()

function(sorvi_widgets_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/Widgets/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/Widgets/*.h")
  if(NOT _sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE Qt6::Widgets ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC Qt6::Widgets ${ARG_LINKS})
  sorvi_precompile_headers(${name} widgets)
endfunction()

# One test executable per tests/<folder>: every *.cpp in it (recursively) is
# part of it and every TEST is registered with CTest. A folder that does not
# exist yet is skipped.
function(sorvi_test_folder folder name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock)
  if(sorvi_test_support_widgets IN_LIST ARG_LINKS)
    sorvi_precompile_headers(${name} widgets_test)
  else()
    sorvi_precompile_headers(${name} test)
  endif()
  # The test main sets up the environment (private folders, offscreen
  # platform, resource and binary folders) itself.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
