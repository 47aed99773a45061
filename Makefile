# The two commands of the README, over CMake: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean deb bench cross

all: build

# The Debian packages of the target asked for, and no more: scripts/install-deps.
DEPS = build
run: DEPS = run
test: DEPS = test
deb: DEPS = deb
deps:
	@scripts/install-deps $(DEPS)

# The machine to build for: `make run WIRED=eth0 WIRELESS=wlan0 DATA=/home` (scripts/candidates
# prints the command for this one); a setting left out is the default. The build directory is
# configured once, so the settings go to its cache again whenever they differ from the last ones.
export WIRED WIRELESS DATA
machine = $(if $(WIRED),"-DVELMO_WIRED_INTERFACE=$$WIRED",-UVELMO_WIRED_INTERFACE) \
  $(if $(WIRELESS),"-DVELMO_WIRELESS_INTERFACE=$$WIRELESS",-UVELMO_WIRELESS_INTERFACE) \
  $(if $(DATA),"-DVELMO_DATA_MOUNT=$$DATA",-UVELMO_DATA_MOUNT)
machine_stamp = printf '%s\n' "$$WIRED" "$$WIRELESS" "$$DATA"

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DVELMO_WERROR=ON $(machine)
	@$(machine_stamp) >$(BUILD)/machine-settings

build: deps $(BUILD)/build.ninja
	@$(machine_stamp) | cmp -s - $(BUILD)/machine-settings || \
	  { rm -f $(BUILD)/machine-settings; \
	    cmake $(machine) $(BUILD) && $(machine_stamp) >$(BUILD)/machine-settings; }
	ninja -C $(BUILD)

run: build
	scripts/run $(BUILD)

# The whole suite; then the whole tree built by clang and its unit and widget tests, so that
# what one of Debian's compilers lacks fails here; then the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and every parser of kernel text under libFuzzer for a few seconds.
CLANG_BUILD ?= build-clang
test: build
	cmake -DVELMO_BUILD_TESTS=ON -DVELMO_BUILD_BENCHMARKS=ON $(BUILD) >/dev/null
	ninja -C $(BUILD)
	scripts/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja -DVELMO_WERROR=ON \
	  -DVELMO_BUILD_TESTS=ON -DVELMO_BUILD_BENCHMARKS=ON >/dev/null
	ninja -C $(CLANG_BUILD)
	scripts/with-display ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS) \
	  -E '^(e2e|install|machine)\.'
	scripts/harden all

clean:
	rm -rf $(BUILD)

# The package's dates are the last commit's unless SOURCE_DATE_EPOCH says otherwise, so that
# one commit always packs into the same .deb.
commit_time := $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(commit_time),)
deb: export SOURCE_DATE_EPOCH ?= $(commit_time)
endif
deb: build
	cd $(BUILD) && cpack -G DEB

# Benchmarks: the hot paths beside their floors, then velmo, conky and the floor programs side
# by side for BENCH_SECONDS (default 120) at each of BENCH_PROCESSES processes, in each of
# BENCH_RUNS: churn (one short-lived process a second, as on a desktop) and quiet; then the
# main loop's turns of velmo and the bare window at BENCH_TURNS_PROCESSES with churn (0: not).
BENCH_BUILD ?= build-bench
BENCH_SECONDS ?= 120
BENCH_PROCESSES ?= 300,1000,10000
BENCH_RUNS ?= churn,quiet
BENCH_TURNS_PROCESSES ?= 20000
bench:
	@scripts/install-deps bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_WERROR=ON \
	  -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCHMARKS=ON
	ninja -C $(BENCH_BUILD) velmo velmo_floor_window velmo_floor_reads velmo_floor_reads_clock \
	  velmo_floor_drawing velmo_sleepers velmo_map_time velmo_turn_timer system_stats_bench \
	  custom_components_bench panels_bench
	$(BENCH_BUILD)/bench/system_stats/system_stats_bench
	$(BENCH_BUILD)/bench/custom_components/custom_components_bench
	scripts/with-display $(BENCH_BUILD)/bench/panels/panels_bench
	/usr/bin/python3 bench/programs.py --build $(BENCH_BUILD) --seconds $(BENCH_SECONDS) \
	  --processes $(BENCH_PROCESSES) --runs $(BENCH_RUNS) \
	  --turns-processes $(BENCH_TURNS_PROCESSES)

# The whole tree cross-built for i386 and arm64 against downloaded Debian packages, and its tests
# that need no display run (arm64 under qemu-user): scripts/cross. Not part of `make test`.
cross:
	scripts/cross
