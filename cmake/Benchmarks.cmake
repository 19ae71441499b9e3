# Each benchmarks/*.cpp is one program that prints figures (CPU seconds per audio second, times per
# frame). They are built with everything else but never run by ctest: figures are read, not asserted.
file(GLOB ROR_BENCHMARKS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/benchmarks/*.cpp")
foreach(bench_source IN LISTS ROR_BENCHMARKS)
    get_filename_component(bench_name "${bench_source}" NAME_WE)
    add_executable(${bench_name} "${bench_source}")
    ror_link_shared_code(${bench_name})
endforeach()
