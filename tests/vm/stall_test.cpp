// The engine suite's busy workload in the three set-ups the stall
// experiment compares (scripts/vm/stall-repro): without the module, with
// the module loaded and no consumer, and (Engine.ABusyCapture...) under a
// capture of every call. No suite runs these two: the experiment picks them.
#include <gtest/gtest.h>

#include "busy_workload.h"
#include "module_fixture.h"

namespace {

TEST(StallNoModule, BusyWorkload)
{
	if (vm::module_loaded()) {
		ASSERT_EQ(0, vm::unload_module());
	}
	for (int round = 0; round < 3; round++)
		vm::busy_workload();
	EXPECT_FALSE(vm::module_loaded());
}

class StallLoaded : public vm::loaded_module {};

TEST_F(StallLoaded, BusyWorkloadWithoutCapture)
{
	for (int round = 0; round < 3; round++)
		vm::busy_workload();
}

} // namespace
