# Benchmarks.
#
#   make bench        the instruction counts on both kernels (the headline),
#                     the host recorder benchmarks, then the VM wall-clock
#                     benchmark; prints one short table of each
#   make bench-icount VM only: instructions per system call without capture,
#                     with orvik, ftrace and the BPF peer, one boot per kernel
#                     of BENCH_ICOUNT_KVERS (BENCH_ICOUNT_ITERS,
#                     BENCH_ICOUNT_REPS change the loops)
#   make bench-host   host only: the recorder against its memcpy floor, and
#                     the tool's text and JSON lines (events per second)
#   make bench-vm     VM only: system call cost without capture, with orvik,
#                     with ftrace, one boot (BENCH_KVER=6.12 by default;
#                     BENCH_VM_ITERS, BENCH_VM_REPS change the loops)
#   make bench-storm  VM only: orvik-capture under a storm (-w, text, JSON to
#                     a file, beside the earlier tool), one boot per kernel of
#                     BENCH_STORM_KVERS; BENCH_STORM_SECONDS per mode,
#                     BENCH_STORM_ROUNDS rounds, BENCH_STORM_RATE the paced
#                     storm's rounds a second per worker
#
# The host benchmarks build in their own tree, without sanitizers, in
# Release mode. Full outputs stay in $(BENCH_BUILD).

BENCH_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
BENCH_BUILD ?= $(BENCH_ROOT)/build-bench
BENCH_REPS ?= 5
BENCH_MIN_TIME ?= 0.3
BENCH_KVER ?= $(if $(KVER),$(KVER),6.12)
# Empty: the program's defaults.
BENCH_VM_ITERS ?=
BENCH_VM_REPS ?=
BENCH_VM_FLAGS ?=
BENCH_ICOUNT_KVERS ?= 6.12 6.1
BENCH_ICOUNT_ITERS ?=
BENCH_ICOUNT_REPS ?=

BENCH_STORM_KVERS ?= 6.12 6.1
BENCH_STORM_SECONDS ?= 20
BENCH_STORM_ROUNDS ?= 1
# Empty: the suite's default pace of the paced storm.
BENCH_STORM_RATE ?=

.PHONY: bench bench-host bench-vm bench-icount bench-storm

# The host table before the wall-clock one, so that it shows even when the
# wall-clock boot fails.
bench: bench-icount bench-host
	@for k in $(BENCH_ICOUNT_KVERS); do cat $(BENCH_BUILD)/vm/icount-$$k.txt; echo; done
	@sed -n '/^host recorder/,$$p' $(BENCH_BUILD)/host-bench.txt
	@echo
	@$(MAKE) --no-print-directory -f $(BENCH_ROOT)/mk/bench.mk bench-vm BENCH_VM_FLAGS=--quiet
	@echo
	@cat $(BENCH_BUILD)/vm/vm-bench.txt

bench-host:
	@test -f $(BENCH_BUILD)/build.ninja || \
		cmake -S $(BENCH_ROOT) -B $(BENCH_BUILD) -G Ninja \
			-DORVIK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD) --target orvik_bench orvik_format_bench >$(BENCH_BUILD)/build.log 2>&1 || \
		{ cat $(BENCH_BUILD)/build.log; exit 1; }
	@$(BENCH_BUILD)/bench/orvik_bench --benchmark_repetitions=$(BENCH_REPS) \
		--benchmark_report_aggregates_only=true --benchmark_min_time=$(BENCH_MIN_TIME) \
		--benchmark_color=false --benchmark_counters_tabular=true \
		>$(BENCH_BUILD)/host-bench.txt 2>&1 || { cat $(BENCH_BUILD)/host-bench.txt; exit 1; }
	@$(BENCH_BUILD)/bench/orvik_format_bench --benchmark_repetitions=$(BENCH_REPS) \
		--benchmark_report_aggregates_only=true --benchmark_min_time=$(BENCH_MIN_TIME) \
		--benchmark_color=false >$(BENCH_BUILD)/host-format-bench.txt 2>&1 || \
		{ cat $(BENCH_BUILD)/host-format-bench.txt; exit 1; }
	@echo "host formatting, events per second on one thread (medians of $(BENCH_REPS)):"
	@sed -n 's/^BM_\([A-Za-z]*\)_median .*items_per_second=\([^ ]*\).*/  \1 \2/p' $(BENCH_BUILD)/host-format-bench.txt
	@echo "bench: host benchmarks done (full output: $(BENCH_BUILD)/host-bench.txt, $(BENCH_BUILD)/host-format-bench.txt)"

bench-vm:
	@$(BENCH_ROOT)/bench/vm/run $(BENCH_VM_FLAGS) --kernel $(BENCH_KVER) \
		$(if $(BENCH_VM_ITERS),--iters $(BENCH_VM_ITERS)) $(if $(BENCH_VM_REPS),--reps $(BENCH_VM_REPS))

bench-icount:
	@set -e; for k in $(BENCH_ICOUNT_KVERS); do \
		$(BENCH_ROOT)/bench/vm/run --icount --quiet --kernel $$k \
			$(if $(BENCH_ICOUNT_ITERS),--iters $(BENCH_ICOUNT_ITERS)) \
			$(if $(BENCH_ICOUNT_REPS),--reps $(BENCH_ICOUNT_REPS)); \
	done

bench-storm:
	@set -e; for k in $(BENCH_STORM_KVERS); do \
		$(BENCH_ROOT)/bench/vm/storm/run --kernel $$k --seconds $(BENCH_STORM_SECONDS) \
			--rounds $(BENCH_STORM_ROUNDS) $(if $(BENCH_STORM_RATE),--rate $(BENCH_STORM_RATE)); \
	done
