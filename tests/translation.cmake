rv42_add_test(tst_translation SOURCES tst_translation.cpp LIBS rv42consolefixture)
string(REPLACE ";" "|" rv42_translated "${RV42_TRANSLATED_SOURCES}")
target_compile_definitions(tst_translation PRIVATE
  RV42_TS_FILE="${PROJECT_SOURCE_DIR}/translations/rv42-console_en.ts"
  RV42_TRANSLATED_SOURCES="${rv42_translated}"
  RV42_LUPDATE="$<TARGET_FILE:Qt6::lupdate>")
