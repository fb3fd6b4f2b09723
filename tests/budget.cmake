# The bus budget of a plant round on a shared line: the accounting of its wire time, the option,
# and the budget kept while another master polls the same simulated gateway.
rv42_add_test(tst_budget SOURCES tst_budget.cpp LIBS rv42plant rv42master rv42processfixture TIMEOUT 300)
add_dependencies(tst_budget rv42ctl rv42-sim)
