# Snapshots: a plant's configurations kept in a store when they changed, their history and the
# diff of two versions, against simulators.
rv42_add_test(tst_snapshot SOURCES tst_snapshot.cpp LIBS rv42plant rv42config rv42module rv42processfixture Qt6::Network TIMEOUT 600)
add_dependencies(tst_snapshot rv42ctl rv42-sim)
