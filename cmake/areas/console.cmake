# Console front end: entry and commands, configuration, output formats, region cache, the engine link.
kemor_area(console DIRS console/cmd console/output console/config console/cache console/util console/tavish console/indexing quorvelchecker EXCLUDE quorvelchecker/linkimp DEPS kemor_engine kemor_config kemor_util kemor_definition kemor_common kemor_base dep::cli11 dep::yamlcpp dep::openssl)
