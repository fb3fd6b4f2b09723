rv42_add_test(tst_layout SOURCES tst_layout.cpp ../src/console/window/frmMain.ui LIBS Qt6::Widgets)
set_target_properties(tst_layout PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/console/window)
