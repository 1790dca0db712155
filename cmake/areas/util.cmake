# Shared helpers: folders, files, JSON, text, languages, collections, named locks, paths, ignore rules,
# git helpers, diffs and edit distance.
kemor_area(util DIRS util quorvelchecker/linkimp
  DEPS kemor_base kemor_common kemor_agent_graph_definition dep::re2 dep::yamlcpp dep::zlib dep::openssl
       dep::git2 dep::tree_sitter dep::stb dep::webp dep::tiff dep::archive dep::icu
  TEST_DEPS dep::grammars)
