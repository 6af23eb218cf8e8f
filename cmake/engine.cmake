# libzkEngine.so: the engine's own code, subsystems 1 to 5 and the shared helpers.
zk_glob(ZK_ENGINE_SOURCES core kernel render visual world environment)
if(NOT ZK_ENGINE_SOURCES)
  file(WRITE ${CMAKE_BINARY_DIR}/zk_engine_empty.cpp "")
  set(ZK_ENGINE_SOURCES ${CMAKE_BINARY_DIR}/zk_engine_empty.cpp)
endif()
add_library(zkEngine SHARED ${ZK_ENGINE_SOURCES})
target_link_libraries(zkEngine PUBLIC zkCore Threads::Threads ${CMAKE_DL_LIBS})
zk_link_if(zkEngine PUBLIC zkWin32 zkDInput zkD3D9Api zkSound zkCDB zkVfw)

# The shader scripts: Lua 5.2 and Debian's luabind (built on it). Their headers
# come in as system headers, so -Werror judges only our code.
pkg_check_modules(ZK_LUA REQUIRED IMPORTED_TARGET lua5.2)
find_library(ZK_LUABIND_LIBRARY NAMES luabind REQUIRED)
find_path(ZK_LUABIND_INCLUDE_DIR luabind/luabind.hpp REQUIRED)
target_include_directories(zkEngine SYSTEM PRIVATE ${ZK_LUABIND_INCLUDE_DIR})
target_link_libraries(zkEngine PUBLIC PkgConfig::ZK_LUA PRIVATE ${ZK_LUABIND_LIBRARY})
set_source_files_properties(${CMAKE_SOURCE_DIR}/render/ResourceManager_Scripting.cpp
  PROPERTIES COMPILE_DEFINITIONS "LUABIND_USE_CXX11;BOOST_BIND_GLOBAL_PLACEHOLDERS")
