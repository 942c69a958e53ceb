# The target `evm`: the Rust crate as a static library.
find_program(CARGO cargo)
if(NOT CARGO)
  message(FATAL_ERROR "vorn needs cargo (Rust) to build, and it is not on the PATH.")
endif()

set(evm_source "${PROJECT_SOURCE_DIR}/src/evm")
set(evm_library "${VORN_CARGO_DIR}/release/libvorn_evm.a")
file(GLOB evm_inputs CONFIGURE_DEPENDS "${evm_source}/Cargo.*" "${evm_source}/src/*.rs")
add_custom_command(
  OUTPUT "${evm_library}"
  COMMAND "${CARGO}" build --quiet --release --locked --target-dir "${VORN_CARGO_DIR}"
  WORKING_DIRECTORY "${evm_source}"
  DEPENDS ${evm_inputs}
  COMMENT "Building the EVM")
add_custom_target(evm_crate DEPENDS "${evm_library}")

find_package(Threads REQUIRED)
add_library(evm INTERFACE)
add_dependencies(evm evm_crate)
target_link_libraries(evm INTERFACE "${evm_library}" Threads::Threads ${CMAKE_DL_LIBS})
