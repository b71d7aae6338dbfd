# Benchmarks.
#
#   make bench        host recorder benchmarks, then the VM capture benchmark;
#                     prints one short table of each
#   make bench-host   host only: the recorder against its memcpy floor
#   make bench-vm     VM only: system call cost without capture, with orvik,
#                     with ftrace (KVER=6.12 by default)
#
# The host benchmarks build in their own tree, without sanitizers, in
# Release mode. Full outputs stay in $(BENCH_BUILD).

BENCH_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
BENCH_BUILD ?= $(BENCH_ROOT)/build-bench
BENCH_REPS ?= 5
BENCH_MIN_TIME ?= 0.3

.PHONY: bench bench-host bench-vm

bench: bench-host
	@echo
	@sed -n '/^host recorder/,$$p' $(BENCH_BUILD)/host-bench.txt

bench-host:
	@test -f $(BENCH_BUILD)/build.ninja || \
		cmake -S $(BENCH_ROOT) -B $(BENCH_BUILD) -G Ninja \
			-DORVIK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD) --target orvik_bench >$(BENCH_BUILD)/build.log 2>&1 || \
		{ cat $(BENCH_BUILD)/build.log; exit 1; }
	@$(BENCH_BUILD)/bench/orvik_bench --benchmark_repetitions=$(BENCH_REPS) \
		--benchmark_report_aggregates_only=true --benchmark_min_time=$(BENCH_MIN_TIME) \
		--benchmark_color=false --benchmark_counters_tabular=true \
		>$(BENCH_BUILD)/host-bench.txt 2>&1 || { cat $(BENCH_BUILD)/host-bench.txt; exit 1; }
	@echo "bench: host benchmarks done ($(BENCH_BUILD)/host-bench.txt)"
