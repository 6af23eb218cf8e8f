# libzkEngine.so: the engine's own code, subsystems 1 to 5 and the shared helpers.
zk_glob(ZK_ENGINE_SOURCES core kernel render visual world environment)
if(NOT ZK_ENGINE_SOURCES)
  file(WRITE ${CMAKE_BINARY_DIR}/zk_engine_empty.cpp "")
  set(ZK_ENGINE_SOURCES ${CMAKE_BINARY_DIR}/zk_engine_empty.cpp)
endif()
add_library(zkEngine SHARED ${ZK_ENGINE_SOURCES})
target_link_libraries(zkEngine PUBLIC zkCore Threads::Threads ${CMAKE_DL_LIBS})
zk_link_if(zkEngine PUBLIC zkWin32 zkDInput zkD3D9Api zkSound zkCDB zkVfw)
