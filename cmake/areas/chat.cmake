# Chat request pipeline: request-context keys so far.
kemor_area(chat DIRS chat DEPS kemor_base)
