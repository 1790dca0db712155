# The localisation catalogues become generated sources of the given library: the module's catalogue
# (src/i18n/resources/*.properties) and the engine's own small one (src/core/locale/resources/*.properties),
# each a read-only file set under the folder "resources".
include("${CMAKE_SOURCE_DIR}/cmake/PromptTexts.cmake")

function(kemor_locale_texts lib)
  kemor_embed_tool()
  set(gen_dir "${CMAKE_BINARY_DIR}/gen/i18n")
  file(MAKE_DIRECTORY "${gen_dir}")
  foreach(set_def "ModuleResourceFiles;i18n/resources" "EngineLocaleFiles;core/locale/resources")
    list(GET set_def 0 fn)
    list(GET set_def 1 dir)
    file(GLOB files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.properties")
    list(SORT files)
    set(entries "")
    foreach(f IN LISTS files)
      get_filename_component(name "${f}" NAME)
      get_filename_component(key "${f}" NAME_WE)
      list(APPEND entries "${key}=resources/${name}=${f}")
    endforeach()
    set(out "${gen_dir}/${fn}.cpp")
    add_custom_command(OUTPUT "${out}"
      COMMAND kemor_embed_texts --include=i18n/embedded_files.h "${out}" kemor::i18n ${fn} plain ${entries}
      DEPENDS kemor_embed_texts ${files}
      COMMENT "Embedding the localisation catalogue ${dir}" VERBATIM)
    target_sources(${lib} PRIVATE "${out}")
  endforeach()
endfunction()
