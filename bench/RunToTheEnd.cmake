# Runs PrismelBench (BENCH) briefly on the benchmarks FILTER names and fails
# unless it exits with 0 and prints both ratio lines: the tick against the
# built-in FFTs and against the analysis FFTs.
execute_process(
    COMMAND "${BENCH}" "--benchmark_filter=${FILTER}" --benchmark_min_time=0.01
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
message("${out}${err}")

if(NOT result STREQUAL "0")
    message(FATAL_ERROR "PrismelBench ended with ${result}")
endif()

set(number "[0-9]+\\.[0-9]+")
set(lines
    "mean tick ${number} us, built-in FFTs 2048 \\+ 1024 ${number} us: ratio ${number} \\(target at most 1\\)"
    "mean tick ${number} us, analysis FFTs 2048 \\+ 1024 ${number} us: ratio ${number} \\(target at most 2\\)")
foreach(line IN LISTS lines)
    if(NOT out MATCHES "${line}")
        message(FATAL_ERROR "No line matching: ${line}")
    endif()
endforeach()
