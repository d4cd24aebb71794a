# The converter end to end and its interop with netpbm's GEM converters
# (shell scripts under tests/tools/, one ctest entry per case). Only where
# the converter is built: not in the 32-bit product build.
if(TARGET quarl)
  set(QUARL_TOOL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tools)

  # netpbm, the peer the tests compare with and check pixels by, GNU time
  # for the memory a run takes, Python for hand-made files and Pillow, the
  # independent PNG reader of the picture cases: installed once before the
  # cases when missing (as root), else the cases fail with what to install.
  add_test(NAME tools.netpbm_installed
    COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/deps.sh' && quarl_need_packages netpbm time python3 python3-pil")
  set_tests_properties(tools.netpbm_installed PROPERTIES FIXTURES_SETUP netpbm LABELS tools)

  # quarl_tool_tests(SCRIPT CASE...): a ctest entry per case. With
  # QUARL_TOOL_TESTS_NAMED set, the entries are named SCRIPT.named.CASE and
  # run with outputs through named temporary files.
  function(quarl_tool_tests script)
    set(env "QUARL=$<TARGET_FILE:quarl>;QUARL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    set(way "")
    if(QUARL_TOOL_TESTS_NAMED)
      set(env "${env};QUARL_NAMED_TEMPORARY_FILES=1")
      set(way "named.")
    endif()
    foreach(case ${ARGN})
      set(name tools.${script}.${way}${case})
      add_test(NAME ${name} COMMAND bash ${QUARL_TOOL_TESTS}/${script}.sh ${case})
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        FIXTURES_REQUIRED netpbm
        SKIP_RETURN_CODE 77
        TIMEOUT 300
        LABELS tools)
    endforeach()
  endfunction()

  quarl_tool_tests(converter
    roundtrip odd_sizes netpbm_forms png_forms png_bands palettes rect size size_area errors no_partial_file output_dir
    interrupt interrupt_waiting killed info info_pictures batch)
  quarl_tool_tests(cli
    usage pipes files outputs permissions bad_input not_img progress jobs)
  quarl_tool_tests(variants convert regions info bad generator mime)
  quarl_tool_tests(square whole_ratios sizes resolution variant errors)
  quarl_tool_tests(pictures
    ordinary_palettes forced_depths transparency netpbm_text_and_pam resolution system_pngs)
  # JPEG, GIF, BMP, TIFF and WebP in, compared with the Debian tools'
  # decoders of the same files (installed once, as netpbm is).
  add_test(NAME tools.picture_tools_installed
    COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/deps.sh' && quarl_need_packages \"\${QUARL_PICTURE_TOOLS_PACKAGES[@]}\"")
  set_tests_properties(tools.picture_tools_installed PROPERTIES FIXTURES_SETUP netpbm LABELS tools)
  quarl_tool_tests(inputs formats depths orientation notes bad info)
  quarl_tool_tests(streaming memory same_as_whole)
  # --size and --rect on every input (needs the picture tools for the
  # other formats' files).
  quarl_tool_tests(options one_side rect_size any_input to_img errors streams)
  # --files-from, and GNU parallel over the converter (locally and over
  # ssh), with its packages installed once as the others are.
  add_test(NAME tools.many_files_tools_installed
    COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/deps.sh' && quarl_need_packages \"\${QUARL_MANY_FILES_PACKAGES[@]}\"")
  set_tests_properties(tools.many_files_tools_installed PROPERTIES FIXTURES_SETUP netpbm LABELS tools)
  quarl_tool_tests(lists files_from files_from_errors parallel parallel_ssh)
  quarl_tool_tests(netpbm
    pbmtogem_to_quarl quarl_to_gemtopnm gemtopnm_four_planes)
  quarl_tool_tests(samples
    samples_roundtrip)
  # The cases of replaced outputs again, the way file systems without
  # unnamed temporary files go (a named file beside the target).
  set(QUARL_TOOL_TESTS_NAMED ON)
  quarl_tool_tests(converter no_partial_file interrupt)
  quarl_tool_tests(cli files permissions)
  unset(QUARL_TOOL_TESTS_NAMED)
endif()
