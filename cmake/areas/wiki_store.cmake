# The wiki store: wiki rows with their at-rest encoding, change notifications, wiki errors, and the
# knowledge relations between wiki pages, source files, code snippets and commits.
kemor_area(wiki_store DIRS dizuvedu/storage dizuvedu/errors knowledge
  DEPS kemor_indexing kemor_storage kemor_definition kemor_errors kemor_util kemor_common kemor_base dep::re2 dep::sqlite3)
