# Localisation: the resource module (records, properties format, loaders, manager, translator, updater,
# dump hook) and the engine's message localisation over it, with both catalogues built in.
kemor_area(locale DIRS i18n core/locale DEPS kemor_remoting kemor_telemetry kemor_definition kemor_util kemor_common kemor_base dep::openssl)
include("${CMAKE_SOURCE_DIR}/cmake/LocaleTexts.cmake")
kemor_locale_texts(kemor_locale)
