# The prompt template texts become generated sources of the given library. The plain store is every
# src/prompt/templates/plain/<key>.txt; the agent store is listed in the files keys*.txt under
# src/prompt/templates/agent ("<key> <path under agent/>" per line). A release version seals the agent texts under the agent store's
# default key.
# The embedding tool, made once for every user of it.
function(kemor_embed_tool)
  if(NOT TARGET kemor_embed_texts)
    add_executable(kemor_embed_texts "${CMAKE_SOURCE_DIR}/tools/embed_texts.cpp")
    target_include_directories(kemor_embed_texts PRIVATE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(kemor_embed_texts PRIVATE kemor_common dep::openssl)
  endif()
endfunction()

function(kemor_prompt_texts lib)
  kemor_embed_tool()
  set(release FALSE)
  if(KEMOR_VERSION MATCHES "^[^.]*\\.[^.]*\\.[^.]*$" AND NOT KEMOR_VERSION STREQUAL "dev")
    set(release TRUE)
  endif()
  set(dir "${CMAKE_SOURCE_DIR}/src/prompt/templates")
  set(gen_dir "${CMAKE_BINARY_DIR}/gen/prompt")
  file(MAKE_DIRECTORY "${gen_dir}")

  file(GLOB plain_files CONFIGURE_DEPENDS "${dir}/plain/*.txt")
  list(SORT plain_files)
  set(plain_entries "")
  foreach(f IN LISTS plain_files)
    get_filename_component(key "${f}" NAME_WE)
    list(APPEND plain_entries "${key}=prompt/plain/${key}.txt=${f}")
  endforeach()

  set(agent_entries "")
  set(agent_files "")
  file(GLOB_RECURSE manifests CONFIGURE_DEPENDS "${dir}/agent/keys*.txt")
  list(SORT manifests)
  foreach(manifest IN LISTS manifests)
    file(STRINGS "${manifest}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z0-9_]+)[ \t]+([A-Za-z0-9_./-]+)$")
        set(key "${CMAKE_MATCH_1}")
        set(rel "${CMAKE_MATCH_2}")
        if(NOT EXISTS "${dir}/agent/${rel}")
          message(FATAL_ERROR "prompt text ${rel} of ${key} is missing")
        endif()
        list(APPEND agent_entries "${key}=prompt/${rel}=${dir}/agent/${rel}")
        list(APPEND agent_files "${dir}/agent/${rel}")
      endif()
    endforeach()
  endforeach()

  set(agent_mode plain)
  if(release)
    set(agent_mode seal)
  endif()
  set(plain_out "${gen_dir}/plain_texts.cpp")
  set(agent_out "${gen_dir}/agent_texts.cpp")
  add_custom_command(OUTPUT "${plain_out}"
    COMMAND kemor_embed_texts "${plain_out}" kemor::prompt PlainTexts plain ${plain_entries}
    DEPENDS kemor_embed_texts ${plain_files}
    COMMENT "Embedding the plain prompt texts" VERBATIM)
  add_custom_command(OUTPUT "${agent_out}"
    COMMAND kemor_embed_texts "${agent_out}" kemor::prompt AgentTexts ${agent_mode} ${agent_entries}
    DEPENDS kemor_embed_texts ${agent_files} ${manifests}
    COMMENT "Embedding the agent prompt texts" VERBATIM)
  target_sources(${lib} PRIVATE "${plain_out}" "${agent_out}")
  # The tests and benchmarks also get the sealed form whatever the version, to check what a release build
  # carries.
  if(TARGET ${lib}_test)
    set(sealed_out "${gen_dir}/agent_texts_sealed.cpp")
    add_custom_command(OUTPUT "${sealed_out}"
      COMMAND kemor_embed_texts "${sealed_out}" kemor::prompt SealedAgentTexts seal ${agent_entries}
      DEPENDS kemor_embed_texts ${agent_files} ${manifests}
      COMMENT "Sealing the agent prompt texts for the tests" VERBATIM)
    target_sources(${lib}_test PRIVATE "${sealed_out}")
    if(TARGET ${lib}_bench)
      target_sources(${lib}_bench PRIVATE "${sealed_out}")
    endif()
  endif()
endfunction()
