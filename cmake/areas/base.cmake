# Runtime stand-ins for the language features the rest of the code relies on.
kemor_area(base DIRS base DEPS dep::fmt dep::threads)
