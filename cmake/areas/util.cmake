# Shared helpers: folders, files, JSON, text, languages, collections, named locks.
kemor_area(util DIRS util DEPS kemor_base kemor_common dep::re2 dep::yamlcpp dep::zlib dep::openssl)
