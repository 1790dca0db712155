# Second half of the general utilities (temporary area until it joins the util area).
kemor_area(util2 DIRS util DEPS kemor_base kemor_common dep::git2 dep::tree_sitter dep::re2 dep::stb dep::webp dep::tiff dep::archive dep::openssl TEST_DEPS dep::grammars)
