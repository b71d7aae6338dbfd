// The module's own catalogue, value-name and routing tables, compiled into
// the VM test program, so the tests decode records by the very tables the
// module was built from.
#include "tables/event_catalogue.cpp"
#include "tables/value_names.cpp"
#include "tables/syscall_table.cpp"
