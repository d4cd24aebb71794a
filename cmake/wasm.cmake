# The browser build (emscripten): the filter, its host libraries, the
# reference host and the converter linked into one WebAssembly module that
# runs in the page's Web Worker, and the page around it, in
# build/wasm/out/. scripts/build-web.sh fetches the sources of the
# libraries the converter reads pictures with (zlib, libpng, libjpeg-turbo,
# giflib, libwebp, libtiff) and runs this preset.

set(QUARL_WEB_SOURCES_DIR "${CMAKE_SOURCE_DIR}/build/wasm-sources" CACHE PATH
    "the picture libraries' sources for the browser build (scripts/web-sources.sh)")
set(zlib_dir ${QUARL_WEB_SOURCES_DIR}/zlib)
set(png_dir ${QUARL_WEB_SOURCES_DIR}/libpng1.6)
set(jpeg_dir ${QUARL_WEB_SOURCES_DIR}/libjpeg-turbo)
set(gif_dir ${QUARL_WEB_SOURCES_DIR}/giflib)
set(webp_dir ${QUARL_WEB_SOURCES_DIR}/libwebp)
set(tiff_dir ${QUARL_WEB_SOURCES_DIR}/tiff)
foreach(header ${zlib_dir}/zlib.h ${png_dir}/png.h ${jpeg_dir}/jpeglib.h ${gif_dir}/gif_lib.h
               ${webp_dir}/src/webp/decode.h ${tiff_dir}/libtiff/tiffio.h)
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "${header} is missing: run bash scripts/web-sources.sh (or bash scripts/build-web.sh)")
  endif()
endforeach()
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

# ---------------------------------------------------------------- JPEG, GIF, WebP, TIFF
# The libraries the converter's readers use natively, as Debian builds
# them, less what reading does not need: libjpeg-turbo at the libjpeg 6.2
# interface (Debian's libjpeg62-turbo) without its SIMD code, which has no
# WebAssembly form; giflib's decoder; libwebp's decoder and demuxer; libtiff
# with its own codecs, deflate (zlib) and JPEG (libjpeg-turbo above), and
# without old-style JPEG, LZMA, ZSTD, WebP, JBIG and LERC, which it refuses
# as codecs it was built without. Their configuration headers are made from
# their own templates.
function(quarl_web_jpeg)
  set(JPEG_LIB_VERSION 62)
  set(VERSION 2.1.5)
  set(LIBJPEG_TURBO_VERSION_NUMBER 2001005)
  set(C_ARITH_CODING_SUPPORTED 1)
  set(D_ARITH_CODING_SUPPORTED 1)
  set(MEM_SRCDST_SUPPORTED 1)
  set(WITH_SIMD 0)
  set(BITS_IN_JSAMPLE 8)
  set(RIGHT_SHIFT_IS_UNSIGNED 0)
  set(BUILD quarl-web)
  set(INLINE "__inline__ __attribute__((always_inline))")
  set(THREAD_LOCAL "")
  set(CMAKE_PROJECT_NAME libjpeg-turbo)
  set(SIZE_T 4)
  set(HAVE_BUILTIN_CTZL 1)
  set(HAVE_INTRIN_H 0)
  set(COPYRIGHT_YEAR 1991-2023)
  set(out ${CMAKE_BINARY_DIR}/libjpeg-turbo)
  configure_file(${jpeg_dir}/jconfig.h.in ${out}/jconfig.h)
  configure_file(${jpeg_dir}/jconfigint.h.in ${out}/jconfigint.h)
  configure_file(${jpeg_dir}/jversion.h.in ${out}/jversion.h)
  add_library(web_jpeg STATIC)
  foreach(f jcapimin jcapistd jccoefct jccolor jcdctmgr jchuff jcicc jcinit jcmainct jcmarker jcmaster jcomapi
            jcparam jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor
            jddctmgr jdhuff jdicc jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans
            jerror jfdctflt jfdctfst jfdctint jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr
            jmemnobs jaricom jcarith jdarith jsimd_none)
    target_sources(web_jpeg PRIVATE ${jpeg_dir}/${f}.c)
  endforeach()
  target_include_directories(web_jpeg SYSTEM PUBLIC ${jpeg_dir} ${out})
  target_compile_options(web_jpeg PRIVATE -w)
endfunction()
quarl_web_jpeg()

add_library(web_gif STATIC)
foreach(f dgif_lib gif_err gif_hash gifalloc openbsd-reallocarray)
  target_sources(web_gif PRIVATE ${gif_dir}/${f}.c)
endforeach()
target_include_directories(web_gif SYSTEM PUBLIC ${gif_dir})
target_compile_options(web_gif PRIVATE -w)

# libwebp's decoder (its encoder's DSP files left out) and demuxer; the
# x86, ARM and MIPS variants of its DSP files compile to nothing here.
file(GLOB webp_sources ${webp_dir}/src/dec/*.c ${webp_dir}/src/demux/*.c ${webp_dir}/src/dsp/*.c
     ${webp_dir}/src/utils/*.c)
list(FILTER webp_sources EXCLUDE REGEX "/src/dsp/(enc|cost|ssim|lossless_enc)[^/]*\\.c$")
list(FILTER webp_sources EXCLUDE REGEX "/src/utils/(bit_writer|huffman_encode|quant_levels)_utils\\.c$")
add_library(web_webp STATIC ${webp_sources})
target_include_directories(web_webp SYSTEM PUBLIC ${webp_dir}/src PRIVATE ${webp_dir})
target_compile_options(web_webp PRIVATE -w)

function(quarl_web_tiff)
  foreach(type INT8 INT16 INT32 INT64)
    string(TOLOWER ${type} lower)
    set(TIFF_${type}_T ${lower}_t)
    set(TIFF_U${type}_T u${lower}_t)
  endforeach()
  set(TIFF_SSIZE_T int32_t)
  set(HAVE_IEEEFP 1)
  set(HOST_FILLORDER FILLORDER_LSB2MSB)
  set(HOST_BIG_ENDIAN 0)
  foreach(codec CCITT JPEG LOGLUV LZW NEXT PACKBITS PIXARLOG THUNDER ZIP SUBIFD MDI)
    set(${codec}_SUPPORT 1)
  endforeach()
  set(DEFAULT_EXTRASAMPLE_AS_ALPHA 1)
  set(CHECK_JPEG_YCBCR_SUBSAMPLING 1)
  set(STRIPCHOP_DEFAULT 1)
  foreach(have ASSERT_H FCNTL_H FSEEKO STRINGS_H SYS_TYPES_H UNISTD_H)
    set(HAVE_${have} 1)
  endforeach()
  set(PACKAGE_NAME LibTIFF)
  set(PACKAGE_VERSION 4.5.0)
  set(PACKAGE_STRING "LibTIFF 4.5.0")
  set(PACKAGE_TARNAME tiff)
  set(SIZEOF_SIZE_T 4)
  set(STRIP_SIZE_DEFAULT 8192)
  set(TIFF_MAX_DIR_COUNT 1048576)
  set(out ${CMAKE_BINARY_DIR}/libtiff)
  configure_file(${tiff_dir}/libtiff/tiffconf.h.cmake.in ${out}/tiffconf.h @ONLY)
  configure_file(${tiff_dir}/libtiff/tif_config.h.cmake.in ${out}/tif_config.h @ONLY)
  add_library(web_tiff STATIC)
  foreach(f aux close codec color compress dir dirinfo dirread dirwrite dumpmode error extension fax3 fax3sm
            flush getimage hash_set jbig jpeg lerc luv lzma lzw next ojpeg open packbits pixarlog predict
            print read strip swab thunder tile unix version warning webp write zip zstd)
    target_sources(web_tiff PRIVATE ${tiff_dir}/libtiff/tif_${f}.c)
  endforeach()
  target_include_directories(web_tiff SYSTEM PUBLIC ${tiff_dir}/libtiff ${out})
  target_compile_options(web_tiff PRIVATE -w)
  target_link_libraries(web_tiff PUBLIC web_jpeg web_zlib)
endfunction()
quarl_web_tiff()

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
# The converter's readers of JPEG, GIF, TIFF and WebP through the libraries
# above, and of BMP by our own code, as in its native build.
list(APPEND web_converter_sources tools/imageio/formats/common.cpp tools/imageio/formats/bmp.cpp
  tools/imageio/formats/gif.cpp tools/imageio/formats/jpeg.cpp tools/imageio/formats/tiff.cpp
  tools/imageio/formats/webp.cpp)
set_source_files_properties(${quarl_converter_main} PROPERTIES COMPILE_DEFINITIONS main=QuarlCommandLine)

set(web_out ${QUARL_OUT})
add_executable(quarl_web
  ${web_platform_sources} ${web_converter_sources}
  web/wasm/page_host.cpp web/wasm/progress.cpp)
target_include_directories(quarl_web PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quarl_web PRIVATE web_png web_jpeg web_gif web_webp web_tiff)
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
  "quarl_web_tiles"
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
  "web::*::CanvasSink::Row(*)"
  "web::*::TileSink::Row(*)")
list(JOIN web_yield_frames "\n" web_yield_text)
file(WRITE ${CMAKE_BINARY_DIR}/yield-frames.txt "${web_yield_text}\n")
set(web_exports _quarl_web_run,_quarl_web_view,_quarl_web_tiles,_quarl_web_message,_quarl_web_import_time)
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
