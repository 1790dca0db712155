# File chunking: the code tokenizers, token estimates and the word segmenter's stop words, the code
# splitter with its Markdown parser and splitters, the misc splitter with its keywords and meta, the Markdown text splitter, and the chunk records.
kemor_area(chunking DIRS tokenizer codesplitter lang/indexer lang/markdown lang/xml EXCLUDE lang/indexer/rag
  DEPS kemor_agent_graph kemor_definition kemor_util kemor_common kemor_base dep::cmark_ext dep::re2 dep::icu)
