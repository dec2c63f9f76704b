# make run: install what is missing, build, start the embedded game.
# make test: install what is missing, build with the tests, run every test; only the tests labelled "timing" (bounds
# a loaded machine can push them over) get a second try when they fail. Its last step, as that of test-windows,
# kills and lists the processes the run started that are still alive, and then fails (tools/leftovers.py).
# make bench: install what is missing, build the benchmarks, run them all. make bench-windows: the sprite and start-up
# benchmarks of the Linux build, the x86_64 Windows build and, where this machine runs 32-bit programs, the i686
# one under Wine side by side (bench/win_bench.sh).
# make windows: the 32-bit Windows program build-win32/kivgame.exe, cross-built with mingw-w64 over libraries built
# from Debian's sources (tools/win-deps.sh); make dist-windows: build-win32/KivGame-win32.zip; make test-windows:
# every suite that can run under Wine, built for 32-bit Windows (build-win32-tests/) where this machine runs the
# 32-bit program, else for 64-bit Windows (build-win64/), saying why (tools/win-test.sh).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_EXTRA ?=
JOBS ?= $(shell nproc)
# The timing tests start servers, bots and attackers of their own: half as many at once keeps their bounds apart
# from the machine's load.
TIMING_JOBS ?= $(shell echo $$(( ($(JOBS) + 1) / 2 )))
# What build installs and configures: the runtime's packages only (run), or the tests' too (test).
DEPS ?= test
TESTS ?= ON
ROOT := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
# One id per make run, in the environment of everything its tests start, by which the last step finds what is left.
TEST_RUN := $(shell cat /proc/sys/kernel/random/uuid)

.PHONY: deps build run test bench bench-windows clean windows dist-windows test-windows win-host

deps:
	@bash tools/install-deps.sh $(DEPS)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKIV_TESTS=$(TESTS) $(CMAKE_EXTRA) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: DEPS = run
run: TESTS = OFF
run: build
	@bash tools/run.sh $(BUILD)

test: DEPS = test
test: TESTS = ON
test: build
	@cd $(BUILD) && rc=0; export KIV_TEST_RUN=$(TEST_RUN); \
		{ ctest --output-on-failure --timeout 300 -j$(JOBS) -LE timing && \
		ctest --output-on-failure --timeout 300 -j$(TIMING_JOBS) -L timing --repeat until-pass:2; } || rc=$$?; \
		python3 $(ROOT)/tools/leftovers.py $(TEST_RUN) || rc=1; exit $$rc

bench:
	@bash $(ROOT)/tools/install-deps.sh bench
	@cmake -S $(ROOT) -B $(ROOT)/build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON >/dev/null
	@cmake --build $(ROOT)/build-bench -j$(JOBS)
	@bash $(ROOT)/bench/run.sh $(ROOT)/build-bench

# The cross builds run the build-time tools of a native build (kiv_embed, kiv_assets, kiv_oggenc); the Windows
# tests also run its kivgame against the Windows one.
win-host:
	@bash $(ROOT)/tools/install-deps.sh windows
	@cmake -S $(ROOT) -B $(ROOT)/build-host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKIV_TESTS=OFF >/dev/null
	@cmake --build $(ROOT)/build-host -j$(JOBS) --target kiv_embed kiv_assets kiv_oggenc kivgame >/dev/null

windows: win-host
	@bash $(ROOT)/tools/win-deps.sh i686-w64-mingw32
	@cmake -S $(ROOT) -B $(ROOT)/build-win32 -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKIV_TESTS=OFF -DKIV_HOST_BUILD=$(ROOT)/build-host >/dev/null
	@cmake --build $(ROOT)/build-win32 -j$(JOBS)

dist-windows: windows
	@bash $(ROOT)/tools/win-dist.sh $(ROOT)/build-win32 i686-w64-mingw32

# The suites run the shipped zip too, unpacked into an awkwardly named folder.
test-windows: dist-windows
	@rc=0; JOBS=$(JOBS) TIMING_JOBS=$(TIMING_JOBS) BUILD_TYPE=$(BUILD_TYPE) bash $(ROOT)/tools/win-test.sh \
		$(TEST_RUN) || rc=$$?; python3 $(ROOT)/tools/leftovers.py $(TEST_RUN) || rc=1; exit $$rc

# Release builds as the Linux benchmarks; build-win64-bench and build-win32-bench have the sprite benchmark alone
# besides the game. The i686 one is measured where this machine runs 32-bit programs.
bench-windows: windows
	@bash $(ROOT)/tools/install-deps.sh bench
	@bash $(ROOT)/tools/win-deps.sh x86_64-w64-mingw32 tests
	@cmake -S $(ROOT) -B $(ROOT)/build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON >/dev/null
	@cmake -S $(ROOT) -B $(ROOT)/build-win64-bench -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON -DKIV_HOST_BUILD=$(ROOT)/build-host >/dev/null
	@w32=""; if why=$$(bash $(ROOT)/tools/win-test.sh --check); then w32=$(ROOT)/build-win32-bench; \
		cmake -S $(ROOT) -B $$w32 -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
		-DKIV_TESTS=OFF -DKIV_BENCH=ON -DKIV_HOST_BUILD=$(ROOT)/build-host >/dev/null; \
		else echo "the i686 build is not measured: this machine does not run it: $$why"; fi; \
		JOBS=$(JOBS) bash $(ROOT)/bench/win_bench.sh $(ROOT)/build-bench $(ROOT)/build-win64-bench $$w32

clean:
	rm -rf build build-asan build-bench build-host build-win32 build-win32-tests build-win32-bench build-win64 \
		build-win64-bench build-win-suite.txt
