# Precompiled headers: the Qt, QCoro, JSON and GoogleTest headers nearly every
# unit includes are parsed once per build instead of once per unit.
#
# Three header sets, each compiled once, in a holder target of its own, and
# reused by the targets of its kind (REUSE_FROM):
#   core  Qt Core and Network, QCoro, JSON, the standard library  (widget-free libraries)
#   gui   core + Qt Widgets                                        (ui, widgets, App)
#   test  gui + GoogleTest, GoogleMock                             (test programs, executables)
# GCC takes a precompiled header only when it was made with the same code
# model (-fPIC for libraries, -fPIE for executables, hence the executable
# holder of the test set) and with no macro the user lacks, so the holders
# define only what every user defines (QT_CORE_LIB, or the test libraries'
# set) and take the other libraries' include folders without their macros.
# -Winvalid-pch makes a header set that stopped fitting show up in the build
# log instead of silently costing the time it was meant to save.
option(VANTREL_PCH "Precompiled headers for the common Qt, QCoro, JSON and GoogleTest headers" ON)

set(VANTREL_PCH_CORE
  <algorithm> <coroutine> <exception> <functional> <memory> <optional> <stdexcept> <string> <utility>
  <variant> <vector>
  <QByteArray> <QDateTime> <QHash> <QList> <QLoggingCategory> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QUrl> <QNetworkAccessManager> <QNetworkReply>
  <QCoro/QCoroTask> <QCoro/QCoroNetworkReply>
  <nlohmann/json.hpp>)
set(VANTREL_PCH_GUI ${VANTREL_PCH_CORE}
  <QColor> <QComboBox> <QFrame> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QScrollArea>
  <QScrollBar> <QToolButton> <QVBoxLayout> <QWidget>)
# Qt Test's headers stay out: they test QT_TESTCASE_BUILDDIR, which Qt Test
# defines as each target's own folder, so no one header set fits all tests.
set(VANTREL_PCH_TEST ${VANTREL_PCH_GUI}
  <gtest/gtest.h> <gmock/gmock.h> <QTemporaryDir>)

function(_vantrel_pch_includes holder)
  foreach(lib ${ARGN})
    target_include_directories(${holder} SYSTEM PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

if(VANTREL_PCH)
  set(_holder_source ${CMAKE_CURRENT_LIST_DIR}/pch_holder.cpp)
  add_compile_options(-Winvalid-pch)

  add_library(vantrel_pch_core STATIC ${_holder_source})
  set_target_properties(vantrel_pch_core PROPERTIES AUTOMOC OFF)
  target_link_libraries(vantrel_pch_core PRIVATE Qt6::Core)
  _vantrel_pch_includes(vantrel_pch_core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
  target_precompile_headers(vantrel_pch_core PRIVATE ${VANTREL_PCH_CORE})

  add_library(vantrel_pch_gui STATIC ${_holder_source})
  set_target_properties(vantrel_pch_gui PROPERTIES AUTOMOC OFF)
  target_link_libraries(vantrel_pch_gui PRIVATE Qt6::Core)
  _vantrel_pch_includes(vantrel_pch_gui Qt6::Gui Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network
    nlohmann_json::nlohmann_json)
  target_precompile_headers(vantrel_pch_gui PRIVATE ${VANTREL_PCH_GUI})
endif()

# Compile flags for the test programs' own units only (the libraries under
# test keep the build's flags); the sanitizer build compiles the tests at -O0,
# since their code is not what is being tested. The test set's holder takes
# them too, or its header set would not fit.
set(VANTREL_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own units")
function(vantrel_test_flags target)
  if(VANTREL_TEST_CXX_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${VANTREL_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# vantrel_use_pch(target core|gui): the target's units start from that header set.
function(vantrel_use_pch target set)
  if(VANTREL_PCH)
    target_precompile_headers(${target} REUSE_FROM vantrel_pch_${set})
  endif()
endfunction()

# The test set needs GoogleTest, found by tests/CMakeLists.txt. Its holder
# links the libraries given (GoogleTest, Qt Widgets and Network), whose macros
# every test program has.
function(vantrel_add_test_pch)
  if(NOT VANTREL_PCH)
    return()
  endif()
  add_executable(vantrel_pch_test ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch_holder_main.cpp)
  set_target_properties(vantrel_pch_test PROPERTIES AUTOMOC OFF)
  target_link_libraries(vantrel_pch_test PRIVATE ${ARGN})
  _vantrel_pch_includes(vantrel_pch_test QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
  target_precompile_headers(vantrel_pch_test PRIVATE ${VANTREL_PCH_TEST})
  vantrel_test_flags(vantrel_pch_test)
endfunction()
