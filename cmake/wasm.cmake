# The browser build (emscripten): the filter, its host libraries, the
# reference host and the converter linked into one WebAssembly module that
# runs in the page's Web Worker, and the page around it, in
# build/wasm/out/. scripts/build-web.sh fetches zlib's and libpng's sources
# and runs this preset.

set(QUARL_WEB_SOURCES_DIR "${CMAKE_SOURCE_DIR}/build/wasm-sources" CACHE PATH
    "zlib and libpng sources for the browser build (scripts/web-sources.sh)")
set(zlib_dir ${QUARL_WEB_SOURCES_DIR}/zlib)
set(png_dir ${QUARL_WEB_SOURCES_DIR}/libpng1.6)
if(NOT EXISTS ${zlib_dir}/zlib.h OR NOT EXISTS ${png_dir}/png.h)
  message(FATAL_ERROR "zlib and libpng sources are missing in ${QUARL_WEB_SOURCES_DIR}: "
                      "run bash scripts/web-sources.sh (or bash scripts/build-web.sh)")
endif()

# ---------------------------------------------------------------- zlib, libpng
add_library(web_zlib STATIC)
foreach(f adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
  target_sources(web_zlib PRIVATE ${zlib_dir}/${f}.c)
endforeach()
target_include_directories(web_zlib SYSTEM PUBLIC ${zlib_dir})
target_compile_options(web_zlib PRIVATE -w)

# libpng's configuration as its own build ships it.
configure_file(${png_dir}/scripts/pnglibconf.h.prebuilt ${CMAKE_BINARY_DIR}/libpng/pnglibconf.h COPYONLY)
add_library(web_png STATIC)
foreach(f png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans
          pngwio pngwrite pngwtran pngwutil)
  target_sources(web_png PRIVATE ${png_dir}/${f}.c)
endforeach()
target_include_directories(web_png SYSTEM PUBLIC ${png_dir} ${CMAKE_BINARY_DIR}/libpng)
target_compile_options(web_png PRIVATE -w)
target_link_libraries(web_png PUBLIC web_zlib)

# ---------------------------------------------------------------- the module
# The filter's own layers, as the native QUARL.flt is built from them.
# The host's libraries the record layer links are the stand-ins compiled
# into the module below.
add_library(TAVFLT INTERFACE)
add_library(VoboUtl INTERFACE)
include(cmake/layers.cmake)
foreach(layer kernels platform abi format import export filter)
  add_subdirectory(${layer})
endforeach()
# The stand-ins of the host's libraries as on Linux, found through the
# page's stand-in of the dynamic loader (web/wasm/loader.cpp): one module
# holds them all.
set(web_platform_sources
  stand_ins/tavflt.cpp stand_ins/voboutl.cpp stand_ins/paxintl.cpp web/wasm/loader.cpp)
# The reference host and the converter with its picture library, less the
# converter's terminal progress bar (the page has its own), and with its
# main() callable as QuarlCommandLine: web/wasm/converter.h names what the
# page uses of it.
include(tools/quarl/sources.cmake)
file(GLOB web_converter_sources CONFIGURE_DEPENDS host/*.cpp tools/imageio/*.cpp)
list(APPEND web_converter_sources ${quarl_converter_main} ${quarl_converter_sources} ${quarl_converter_depth})
# BMP is read by our own code; JPEG, GIF, TIFF and WebP need libraries the
# module does not carry: the converter refuses them as "not read in this
# build", and the page decodes them in the browser as before.
list(APPEND web_converter_sources tools/imageio/formats/common.cpp tools/imageio/formats/bmp.cpp
  tools/imageio/formats/absent.cpp)
set_source_files_properties(${quarl_converter_main} PROPERTIES COMPILE_DEFINITIONS main=QuarlCommandLine)

set(web_out ${QUARL_OUT})
add_executable(quarl_web
  ${web_platform_sources} ${web_converter_sources}
  web/wasm/page_host.cpp web/wasm/progress.cpp)
target_include_directories(quarl_web PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quarl_web PRIVATE web_png)
quarl_link_layer(quarl_web entry)
option(QUARL_WEB_SIMD "Build the browser module with WebAssembly SIMD (-msimd128)" OFF)
if(QUARL_WEB_SIMD)
  target_compile_options(quarl_web PRIVATE -msimd128)
endif()
set(web_library ${CMAKE_SOURCE_DIR}/web/wasm/library.js)
# A view yields to the worker's event loop from inside the filter's row
# callback (web/wasm/page_host.cpp), so that a cancel message can reach it.
# Asyncify instruments only the frames on the stack at that moment: the
# export, the converter's import and IMG row reader, libquarl's read
# (quarl_reader_read_rows, its guard and the read with its row handler)
# over the reference host around FilterEntry, the filter's entry (the
# import steps inlined into it), the host's row callback, the reader's row
# relays, libquarl's area reduction (whose rows go out from inside it; the
# converter's --size on other inputs uses it too, so it is not inlined into
# the read), and the page's row sink. Instrumenting every
# function that makes an indirect call instead costs the 1-bit import about
# 75 % (bench/web-compare.sh). A frame renamed or missing here makes each
# view fail as soon as it yields, which scripts/test-web.sh shows.
set(web_yield_frames
  "quarl_web_view"
  "quarl::tool::ImportImg(*)"
  "quarl::tool::ImgRowReader::ReadRows(*)"
  "quarl_reader_read_rows"
  "*(anonymous namespace)::Guard<quarl_reader_read_rows::*>(*)"
  "quarl_reader_read_rows::*::operator()(*)*"
  "(anonymous namespace)::Read(*)"
  "(anonymous namespace)::Read(*)::*::operator()(*)*"
  "std::__2::__function::__func<(anonymous namespace)::Read(*)>::operator()(*)"
  "quarl::Host::*"
  "FilterEntry"
  "quarl::Callbacks::PutRow(*)"
  "quarl::tool::(anonymous namespace)::RelayRow(*)"
  "quarl::tool::(anonymous namespace)::HostRowRelay::Row(*)"
  "quarl::lib::AreaReducer::*"
  "web::*::CanvasSink::Row(*)")
list(JOIN web_yield_frames "\n" web_yield_text)
file(WRITE ${CMAKE_BINARY_DIR}/yield-frames.txt "${web_yield_text}\n")
set(web_exports _quarl_web_run,_quarl_web_view,_quarl_web_message,_quarl_web_import_time)
target_link_options(quarl_web PRIVATE
  --no-entry
  --js-library=${web_library}
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createQuarlModule -sENVIRONMENT=worker,node
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sMAXIMUM_MEMORY=2147483648
  -sFORCE_FILESYSTEM=1 -sEXIT_RUNTIME=0
  -sASYNCIFY=1 -sASYNCIFY_IMPORTS=[quarl_web_yield] -sASYNCIFY_STACK_SIZE=65536
  -sASYNCIFY_ONLY=@${CMAKE_BINARY_DIR}/yield-frames.txt
  -sEXPORTED_FUNCTIONS=[${web_exports}]
  -sEXPORTED_RUNTIME_METHODS=[ccall,FS])
set_target_properties(quarl_web PROPERTIES OUTPUT_NAME quarl SUFFIX ".js"
  LINK_DEPENDS "${web_library};${CMAKE_BINARY_DIR}/yield-frames.txt")

# The page's own files beside the module.
file(GLOB web_page_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.css
     ${CMAKE_SOURCE_DIR}/web/*.svg
     ${CMAKE_SOURCE_DIR}/web/*.js)
foreach(f ${web_page_files})
  get_filename_component(name ${f} NAME)
  add_custom_command(OUTPUT ${web_out}/${name} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${web_out}/${name}
                     DEPENDS ${f} VERBATIM)
  list(APPEND web_page_outputs ${web_out}/${name})
endforeach()
add_custom_target(web_page ALL DEPENDS ${web_page_outputs})
