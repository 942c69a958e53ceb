# The target `boost`: the headers that the build requirement cmeel-boost installs.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -m cmeel cmake
  OUTPUT_VARIABLE cmeel_prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

add_library(boost INTERFACE)
target_include_directories(boost SYSTEM INTERFACE "${cmeel_prefix}/include")
