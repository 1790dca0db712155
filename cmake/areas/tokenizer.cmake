# Tokenizers of the context search engine: the word segmenter's stop words so far.
kemor_area(tokenizer DIRS tokenizer DEPS kemor_agent_graph kemor_common kemor_base)
